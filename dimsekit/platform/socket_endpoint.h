// Socket addresses of either family, IPv4 or IPv6, from text: a name
// (looked up), a dotted IPv4 address or an IPv6 literal (with or without
// its brackets, "::1" or "[::1]"); connecting to one within a time-out, and
// binding to one. What it is not: the IPv4 calls of socket_posix.h stay as
// they are for the code that uses them; this is for the sockets that ask
// for either family.
#pragma once

#include <cstdint>

namespace dimsekit {

struct PlatformEndpoint {
  static const unsigned Capacity = 128;  // room for any socket address of the system
  unsigned char Bytes[Capacity] = {};    // the address as the socket interface takes it
  uint32_t Size = 0;                     // bytes of Bytes in use; 0 when none
  int Family = 0;                        // the system's address family
};

const int PlatformHostNotFound = -1;  // what PlatformResolveEndpoint returns for a host it cannot resolve

// Resolves host and port (host order) into out: a literal as it is, a name
// by lookup, its IPv4 address before an IPv6 one. With passive set an
// empty host is every local IPv4 address. 0 on success, else
// PlatformHostNotFound.
int PlatformResolveEndpoint(const char* host, uint16_t port, int passive, PlatformEndpoint& out);
// A stream socket of the endpoint's family, close-on-exec; 0 on failure
// with error set to the system's reason.
int PlatformEndpointSocket(const PlatformEndpoint& endpoint, int& error);
// Connects handle to endpoint. It gives up after timeoutMilliseconds (not
// above 0: when the system does) with ETIMEDOUT, and when wake (a handle
// above 0, an event) becomes readable with ECANCELED. 0 when connected,
// else the error code.
int PlatformConnectEndpoint(int handle, const PlatformEndpoint& endpoint, int timeoutMilliseconds, int wake);
// Binds handle to endpoint. 0, else the error code.
int PlatformBindEndpoint(int handle, const PlatformEndpoint& endpoint);

}  // namespace dimsekit
