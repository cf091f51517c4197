/*
 * Turns a host and port into a socket address, makes a stream socket of that address's family, and
 * connects or binds it. PlatformResolveEndpoint comes first, since the other calls take the
 * PlatformEndpoint it fills. The socket call returns a handle above 0, or 0 with the error set;
 * the rest return 0 on success and a nonzero code otherwise. The caller keeps the handle
 * throughout, also when connecting or binding fails.
 */
#include <dimsekit/platform/socket_endpoint.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace dimsekit {

namespace {

const int HostTextCapacity = 255;

// host without the brackets an IPv6 literal may stand in.
std::string Unbracketed(const char* host) {
  std::string text(host ? host : "");
  // The cut comes before the brackets are looked for, so an overlong bracketed text loses its
  // closing one and keeps the opening one. "[::1]" has 5 characters and yields the middle 3,
  // "::1".
  if (text.size() > HostTextCapacity) text.resize(HostTextCapacity);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  return text;
}

bool Store(const sockaddr* address, socklen_t size, PlatformEndpoint& out) {
  if (size > PlatformEndpoint::Capacity) return false;
  std::memcpy(out.Bytes, address, size);
  out.Size = size;
  out.Family = address->sa_family;
  return true;
}

}  // namespace

int PlatformResolveEndpoint(const char* host, uint16_t port, int passive, PlatformEndpoint& out) {
  out = PlatformEndpoint();
  const std::string text = Unbracketed(host);
  // An empty host when listening means every IPv4 interface; when connecting it falls through and
  // is answered with PlatformHostNotFound.
  if (text.empty() && passive) {
    sockaddr_in any;
    std::memset(&any, 0, sizeof any);
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    return Store(reinterpret_cast<sockaddr*>(&any), sizeof any, out) ? 0 : PlatformHostNotFound;
  }
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (text.empty() || getaddrinfo(text.c_str(), service.c_str(), &hints, &found) != 0 || !found)
    return PlatformHostNotFound;
  // IPv4 first where a name has both: the peers of this toolkit mostly listen there.
  const addrinfo* chosen = found;
  for (const addrinfo* entry = found; entry; entry = entry->ai_next)
    if (entry->ai_family == AF_INET) {
      chosen = entry;
      break;
    }
  // Store copies the address, so the endpoint stays valid after the list is freed.
  const bool stored = Store(chosen->ai_addr, chosen->ai_addrlen, out);
  freeaddrinfo(found);
  return stored ? 0 : PlatformHostNotFound;
}

int PlatformEndpointSocket(const PlatformEndpoint& endpoint, int& error) {
  int handle = socket(endpoint.Family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (handle < 0) {
    error = errno;
    return 0;
  }
  if (handle == 0) {  // 0 means "no socket" above this layer
    int moved = fcntl(handle, F_DUPFD_CLOEXEC, 1);
    // Saved before close can change errno; it means something only when 0 is returned.
    error = errno;
    close(handle);
    if (moved < 0) return 0;
    handle = moved;
  }
  return handle;
}

int PlatformConnectEndpoint(int handle, const PlatformEndpoint& endpoint, int timeoutMilliseconds, int wake) {
  const int flags = fcntl(handle, F_GETFL);
  // Non-blocking, so that connect returns at once and the wait happens in poll, where the time-out
  // and wake can end it.
  if (flags < 0 || fcntl(handle, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  int error = 0;
  if (connect(handle, reinterpret_cast<const sockaddr*>(endpoint.Bytes), endpoint.Size) != 0) error = errno;
  // An interrupted connect goes on in the background, so it is waited for like one in progress.
  if (error == EINPROGRESS || error == EINTR) {
    // Fixed once, so interrupted polls don't lengthen the wait: of 5000 ms, a signal after 2000
    // leaves 3000. A time-out of 0 or less waits without limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    for (;;) {
      int wait = -1;
      if (timeoutMilliseconds > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
      }
      pollfd watched[2] = {{handle, POLLOUT, 0}, {wake, POLLIN, 0}};
      const int ready = poll(watched, wake > 0 ? 2 : 1, wait);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        error = errno;
      } else if (ready == 0) {
        error = ETIMEDOUT;
      } else if (wake > 0 && (watched[1].revents & POLLIN)) {
        error = ECANCELED;
      } else {
        socklen_t size = sizeof error;
        // Writable means only that the attempt ended; SO_ERROR holds 0 or the reason it failed.
        if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      }
      break;
    }
  }
  fcntl(handle, F_SETFL, flags);
  return error;
}

int PlatformBindEndpoint(int handle, const PlatformEndpoint& endpoint) {
  if (bind(handle, reinterpret_cast<const sockaddr*>(endpoint.Bytes), endpoint.Size) == 0) return 0;
  return errno ? errno : -1;
}

}  // namespace dimsekit
