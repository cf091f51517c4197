// Socket::Open and Socket::Listen for addresses of either family: a
// connection within ConnectTimeout to a name, an IPv4 address or an IPv6
// literal, and a listener on BindAddress only.
#include <dimsekit/net/socket.h>

#include <dimsekit/platform/socket_endpoint.h>

namespace dimsekit {

int Socket::ConnectAnyFamily(const char* host) {
  PlatformEndpoint endpoint;
  if (PlatformResolveEndpoint(host, PlatformNetworkToHost16(Address.Port), 0, endpoint) != 0) {
    Failure = HostNotFound;
    return 0;
  }
  int error = 0;
  int handle = PlatformEndpointSocket(endpoint, error);
  if (!handle) {
    Failure = error > 0 ? error : SocketUnavailable;
    return 0;
  }
  PlatformSetLingerOff(handle);
  Error = PlatformConnectEndpoint(handle, endpoint, ConnectTimeout * 1000, Wake ? Wake->Handle() : 0);
  if (Error != 0) {
    Failure = Error > 0 ? Error : SocketUnavailable;
    PlatformCloseSocket(handle);
    return 0;
  }
  // As Open: the pieces of a PDU leave at once.
  PlatformSetNoDelay(handle);
  return handle;
}

int Socket::ListenOnAddress(int backlog) {
  PlatformEndpoint endpoint;
  if (PlatformResolveEndpoint(BindAddress, PlatformNetworkToHost16(Address.Port), 1, endpoint) != 0) {
    Failure = HostNotFound;
    return 0;
  }
  int error = 0;
  int handle = PlatformEndpointSocket(endpoint, error);
  if (!handle) {
    Failure = error > 0 ? error : SocketUnavailable;
    return 0;
  }
  PlatformSetLingerOff(handle);
  PlatformSetReuseAddress(handle);  // as Listen: old connections may sit in TIME_WAIT
  const int bound = PlatformBindEndpoint(handle, endpoint);
  if (bound != 0) {
    Error = bound;
    Failure = bound > 0 ? bound : SocketUnavailable;
    PlatformCloseSocket(handle);
    return 0;
  }
  if (PlatformListen(handle, backlog) != 0) {
    Failure = PlatformLastError() > 0 ? PlatformLastError() : SocketUnavailable;
    PlatformCloseSocket(handle);
    return 0;
  }
  ListenSocket = handle;
  ListenActive = 1;
  return 1;
}

}  // namespace dimsekit
