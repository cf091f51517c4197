// Thin wrappers over the POSIX socket interface, so that no other file of
// the toolkit includes system networking headers. Handles are plain ints and
// never 0 after success (0 means "no socket" above this layer). Addresses and
// ports are kept in network byte order, as the socket interface holds them.
// Every wrapper that fails records errno for PlatformLastError.
#pragma once

#include <cstdint>

namespace dimsekit {

// IPv4 socket address: family, port and address (both in network order).
struct SocketAddress {
  uint16_t Family;
  uint16_t Port;
  uint32_t Address;
};

// Copy of a host-name lookup result (IPv4 only).
struct HostEntry {
  static const int NameCapacity = 255;
  static const int AddressCapacity = 8;
  char Name[NameCapacity + 1];         // canonical name, or the name asked for
  int AddressType;                     // address family of the list (IPv4)
  int AddressLength;                   // bytes per address: 4
  int AddressCount;                    // entries of Addresses in use
  uint32_t Addresses[AddressCapacity]; // network order, first one used
};

// Copy of a service-name lookup result.
struct ServiceEntry {
  static const int NameCapacity = 63;
  char Name[NameCapacity + 1];      // the service name asked for
  uint16_t Port;                    // network order
  char Protocol[8];                 // "tcp" or "udp"
};

// Stream or datagram socket; 0 on failure.
int PlatformStreamSocket();
int PlatformDatagramSocket();
// Closes a handle (no shutdown).
void PlatformCloseSocket(int handle);
// Shuts both directions down, then closes.
void PlatformShutdownAndClose(int handle);

// Options; each returns 1 on success.
int PlatformSetLingerOff(int handle);
int PlatformSetNoDelay(int handle);       // TCP_NODELAY: small PDU pieces leave at once
int PlatformSetReuseAddress(int handle);  // SO_REUSEADDR: a listener can rebind over TIME_WAIT
int PlatformSetNonBlocking(int handle);   // O_NONBLOCK: accept and receive return at once when nothing is there
// Shuts the sending direction down: the peer reads the end, and may still send.
void PlatformShutdownSending(int handle);

// 0 on success, else the error code (also kept for PlatformLastError).
int PlatformConnect(int handle, uint32_t address, uint16_t port);
// As PlatformConnect, but given up when wake (an event handle) becomes
// readable first: ECANCELED then.
int PlatformConnectUnlessWoken(int handle, uint32_t address, uint16_t port, int wake);
int PlatformBindAny(int handle, uint16_t port);  // every local address (0.0.0.0)
int PlatformListen(int handle, int backlog);
// Accepted handle (> 0) and the peer's address, or 0 on failure.
int PlatformAccept(int handle, SocketAddress* peer);
// What a failed PlatformAccept means, from PlatformLastError.
enum PlatformAcceptFailure {
  AcceptNothingWaiting,  // a non-blocking listener has no connection queued
  AcceptBackOff,         // out of descriptors or memory (EMFILE, ENFILE, ENOMEM, ENOBUFS): wait, then again
  AcceptAgain,           // that connection went or failed (ECONNABORTED, EPROTO, network errors): the next one
  AcceptFatal,           // the listener itself is unusable
};
PlatformAcceptFailure PlatformClassifyAcceptFailure();

// Sends all count bytes, retrying partial sends and interrupted calls; never
// raises SIGPIPE. Bytes sent (count on success), -1 on failure.
int PlatformSendAll(int handle, const void* data, uint32_t count);
// One receive of at most max bytes: the count, 0 when the peer closed, -1 on error.
int PlatformReceive(int handle, void* data, uint32_t max);
// The same without waiting: PlatformNothingWaiting when no byte has arrived
// yet (and the connection is still open).
const int PlatformNothingWaiting = -2;
int PlatformReceiveWaiting(int handle, void* data, uint32_t max);
// One send without waiting: the bytes taken (1..count), PlatformNothingWaiting
// when the peer's window and our buffer are full, -1 on failure. No SIGPIPE.
int PlatformSendWaiting(int handle, const void* data, uint32_t count);
// Waits until handle is readable: 1 readable, 0 time-out, -1 error. A
// negative timeout waits without limit.
int PlatformWaitReadable(int handle, int timeoutSeconds);

const int PlatformWantRead = 1;
const int PlatformWantWrite = 2;
// Waits up to timeoutMilliseconds (negative: without limit) until handle is
// ready for want (PlatformWantRead or PlatformWantWrite), or until wake (an
// event handle; not above 0: none) is readable: 1 ready (or closed or
// failed: the next call tells which), 0 time-out, PlatformWoken, -1 error.
const int PlatformWoken = -3;
int PlatformWaitReady(int handle, int want, int wake, int timeoutMilliseconds);

// One handle of PlatformPoll: Want is PlatformWantRead and/or
// PlatformWantWrite; Ready is set to what was found (readable includes a
// closed or failed connection, so that the next call tells which).
struct PlatformWatch {
  int Handle;  // not above 0: skipped
  int Want;
  int Ready;
};
// Waits up to timeoutMilliseconds (negative: without limit) until one of
// the handles is ready. The number of ready handles, 0 on time-out, -1 on
// error. An interrupted wait goes on for what is left of its time.
int PlatformPoll(PlatformWatch* watches, int count, int timeoutMilliseconds);

// Host-name lookup (thread-safe). 1 with the entry filled, 0 when unknown.
int PlatformLookupHost(const char* name, HostEntry* entry);
// Dotted address ("127.0.0.1") to network order, without a lookup. 1 on success.
int PlatformDottedAddress(const char* text, uint32_t* address);
// Service-name lookup, any protocol (thread-safe). 1 with the entry filled.
int PlatformLookupService(const char* name, ServiceEntry* entry);

// Network/host order of 16-bit ports.
uint16_t PlatformHostToNetwork16(uint16_t value);
uint16_t PlatformNetworkToHost16(uint16_t value);

// The last error recorded by a wrapper on the calling thread (errno value).
int PlatformLastError();

}  // namespace dimsekit
