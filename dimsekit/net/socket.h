// Socket: the TCP connection under an association. It holds at most one
// connected (data) socket and one listening socket; it connects as
// requester (Open) or listens and accepts as acceptor (Listen, Accept).
// Handles are 0 when absent. The data socket's bytes travel through a
// ByteChannel, plain TCP or, when TLS is set, inside TLS; the channel is
// chosen by Open, Accept and Adopt and handed on with the connection
// (TakeChannel). Datagram operations exist for completeness and are not
// used by the association code.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <dimsekit/platform/byte_channel.h>
#include <dimsekit/platform/event.h>
#include <dimsekit/platform/socket_posix.h>
#include <dimsekit/platform/tls_context.h>

namespace dimsekit {

// Number of Socket objects alive in the process.
extern std::atomic<uint16_t> SocketInstances;

const int DefaultReceiveTimeout = 300;  // seconds ReadRaw waits for data
const int ListenBacklog = 5;
// How long Accept waits before it tries again when the process is out of
// descriptors or memory: the connection stays queued meanwhile.
const int AcceptBackOffMilliseconds = 100;

class Socket {
 public:
  int Error;                   // result of the last start-up, connect or bind (0 = success)
  uint32_t DottedAddress;      // a host given in dotted form (network order)...
  uint32_t DottedAddressList[1];  // ...as a one-entry address list
  int DataSocket;              // connected socket, 0 when none; may be taken over or handed in
  int ListenSocket;            // listening socket, 0 when none
  int UDP;                     // the data socket is a datagram socket
  int Connected;               // DataSocket can send and receive
  int ListenActive;            // ListenSocket is listening
  HostEntry Host;              // last resolved host
  ServiceEntry Service;        // last resolved port
  int ReceiveTimeout;          // seconds ReadRaw waits for data; 300 by default, 0 = do not wait
  SocketAddress Address;       // connect target; the peer after Accept
  int SendTimeout = 0;         // seconds SendRaw waits for the peer to take more bytes; 0 = no limit
  // Not owned; null for none. Once it is set, reads and waits end at once
  // (as failures) and a send is tried once without waiting: how another
  // thread ends this socket's association without touching the socket.
  PlatformEvent* Wake = nullptr;
  int TimedOut = 0;            // 1 when the last ReadRaw, ReadRawWithin or SendRaw ran out of time
  // Seconds Open waits for the connection; 0 (the default): as long as the
  // system does. Once set, Open also takes IPv6 literals ("::1", "[::1]")
  // and names of either family; a connection not made in time fails with
  // the reason "Connection timed out".
  int ConnectTimeout = 0;
  // When not empty, Listen listens on this local address only (an IPv4 or
  // IPv6 literal, or a name) instead of every IPv4 address.
  char BindAddress[64] = {0};
  // TLS for the connections this socket makes or takes from now on: with a
  // client context Open speaks TLS as client, with a server context Accept
  // and Adopt speak it as server. Null (the default): plain TCP. One context
  // may serve any number of sockets on any threads.
  std::shared_ptr<const TLSContext> TLS;

  Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // ---- virtual operations ----
  // 0 when not connected or the bytes could not be sent (the peer reset the
  // connection, say); otherwise sends the whole length (partial sends and
  // interruptions are retried, a vanished peer raises no signal) and 1.
  // With SendTimeout, a peer that takes nothing for that long fails it
  // (TimedOut is set); with Wake set, it fails when it would have to wait.
  virtual int SendRaw(const unsigned char* data, uint32_t length);
  // Bytes received (1..maximum); 0 when nothing is there and ReceiveTimeout
  // is 0; -1 when not connected, on time-out, on error, and when the peer
  // closed (the data socket is then closed; a listening socket stays).
  virtual int ReadRaw(unsigned char* data, uint32_t maximum);
  // 1 when data are waiting on the connected socket right now.
  virtual int DataWaiting();
  // Shuts down and closes the sockets still held.
  virtual ~Socket();
  // Connects to host:port (texts). 1 when connected; a previous data socket
  // is closed first. With TLS, 1 only once the TLS handshake is done (within
  // ReceiveTimeout, 300 s when that is 0) and the server's certificate was
  // accepted; FailureReason says why not.
  virtual int Open(const char* host, const char* port);

  // As ReadRaw, waiting at most milliseconds (negative: without limit) for
  // the first byte instead of ReceiveTimeout: -1 then, with TimedOut set.
  int ReadRawWithin(unsigned char* data, uint32_t maximum, int milliseconds);

  // Listens on port on every local address, with backlog (5 unless given).
  // 1 on success. Closes a previous data socket and a previous listening
  // socket first, so that listening again on the same port replaces the old
  // listener.
  int Listen(const char* port, int backlog = ListenBacklog);
  // Accepts the next connection on ListenSocket into DataSocket (a data
  // socket still held is closed first) and reports the peer at level 3. The
  // listening socket stays for further connections. When the process is out
  // of descriptors or memory it reports that once at level 3 and tries again
  // every AcceptBackOffMilliseconds; a connection that failed before it was
  // taken is passed over. Any other failed accept closes the listening
  // socket and returns 0. With TLS the connection's handshake runs with its
  // first read or send, on whichever thread then holds it; a peer that
  // fails it fails that call.
  int Accept();
  // The level 3 report of an accepted connection from address (network order).
  static void ReportConnected(uint32_t address);
  // The level 3 report that accepting backs off for lack of descriptors or memory.
  static void ReportAcceptBackOff();
  // Takes a connection accepted elsewhere as DataSocket (a data socket still
  // held is closed first), speaking TLS as server when TLS is set; Connected
  // is set. 0 when handle is not above 0.
  int Adopt(int handle);
  // The same with a connection handed over with its channel (TakeChannel),
  // plain or TLS, its handshake done or not: TLS is not looked at. 0 when
  // channel is null or holds no handle.
  int Adopt(std::unique_ptr<ByteChannel> channel);
  // Hands the data socket to the caller, who closes it from then on: its
  // handle (0 when none) is returned and forgotten here, unclosed; Connected
  // and UDP are cleared. The listening socket stays for the next Accept. A
  // TLS session goes (a connection whose TLS has begun travels whole only
  // with TakeChannel).
  int TakeDataSocket();
  // Hands the data socket over with its channel, which owns the handle from
  // then on (null when there is none); otherwise as TakeDataSocket.
  std::unique_ptr<ByteChannel> TakeChannel();
  // Closes both sockets (no shutdown), clears handles and flags. 1.
  int Close();
  int SetReceiveTimeout(int seconds);  // 1
  int GetLastError();                  // last error code of the socket interface on this thread
  // Datagram socket bound to port on every local address. 1 on success.
  int BindDatagram(const char* port);
  // Datagram socket connected to host:port. 1 on success.
  int OpenDatagram(const char* host, const char* port);

  // Why the last Open or Listen failed, or TLS on the connection since
  // (its handshake, a certificate, the peer's alert), as one short line: the
  // system's reason ("Connection refused", "Address already in use"), "host
  // not found" / "port not valid", or the TLS reason ("TLS: the server's
  // certificate has expired"); "" when nothing failed. Open, Listen, Accept
  // and Adopt start afresh.
  const char* FailureReason() const;
  // The protocol version and cipher suite while a TLS connection is open
  // ("TLSv1.3 TLS_AES_128_GCM_SHA256"); "" for plain TCP or no connection.
  std::string Protection() const;

  // host: a name (looked up) or a dotted address. Fills Host or
  // DottedAddress, and Address.Address with the address to use; 1 when
  // resolved. At most 127 characters are considered.
  int ResolveHost(const char* host);
  // port: a number (modulo 65536, not 0) or a service name. Fills Service
  // and Address.Port (network order); 1 when resolved.
  int ResolvePort(const char* port);

 private:
  void CloseDataSocket();
  // Open and Listen for addresses of either family (socket_endpoints.cpp):
  // ConnectAnyFamily returns the connected handle, or 0 with Failure set.
  int ConnectAnyFamily(const char* host);
  int ListenOnAddress(int backlog);
  // Takes a connected handle as the data socket's channel, plain or, with a
  // client context, after a completed TLS handshake with host.
  int StartChannel(int handle, const char* host);
  // The channel of DataSocket, or null. DataSocket is a public field: a
  // caller that took the handle by clearing it, or handed one in by setting
  // it, is followed (the taken handle is left open, a new one goes plain).
  ByteChannel* Data();
  // Takes channel as the data socket's.
  void UseChannel(std::unique_ptr<ByteChannel> channel);
  // Keeps the reason of a TLS failure of the channel and reports it at level 3.
  void NoteFailure(ByteChannel& channel);
  // Waits up to milliseconds (negative: without limit) for what channel
  // wants, or for Wake: as PlatformWaitReady.
  int WaitFor(ByteChannel& channel, int milliseconds);
  // Set by Open and Listen: 0 when they succeeded, an errno value, or one of
  // the negative codes below for a host or port that did not resolve or for
  // a failure of TLS (whose reason is in TLSFailure).
  int Failure = 0;
  static const int HostNotFound = -1;
  static const int PortNotValid = -2;
  static const int SocketUnavailable = -3;
  static const int TLSFailed = -4;
  std::string TLSFailure;
  std::unique_ptr<ByteChannel> Channel;
};

}  // namespace dimsekit
