// POSIX implementation of the socket wrappers. This is the only file of the
// toolkit that includes the system networking headers.
#include <dimsekit/platform/socket_posix.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dimsekit {

namespace {

thread_local int LastError = 0;

int Fail() {
  LastError = errno;
  return 0;
}

// Above this layer 0 means "no socket", so a socket that came out as
// descriptor 0 (standard input closed) is moved to a higher number.
int AboveZero(int handle) {
  if (handle != 0) return handle;
  int moved = fcntl(handle, F_DUPFD_CLOEXEC, 1);
  int saved = errno;
  close(handle);
  errno = saved;
  return moved;
}

int NewSocket(int type) {
  int handle = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (handle < 0) return Fail();
  handle = AboveZero(handle);
  if (handle < 0) return Fail();
  return handle;
}

sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
  sockaddr_in inet;
  std::memset(&inet, 0, sizeof inet);
  inet.sin_family = AF_INET;
  inet.sin_port = port;
  inet.sin_addr.s_addr = address;
  return inet;
}

void CopyText(char* target, int capacity, const char* text) {
  std::strncpy(target, text ? text : "", capacity);
  target[capacity] = 0;
}

}  // namespace

int PlatformStreamSocket() { return NewSocket(SOCK_STREAM); }
int PlatformDatagramSocket() { return NewSocket(SOCK_DGRAM); }

void PlatformCloseSocket(int handle) {
  if (handle > 0) close(handle);
}

void PlatformShutdownAndClose(int handle) {
  if (handle <= 0) return;
  shutdown(handle, SHUT_RDWR);
  close(handle);
}

int PlatformSetLingerOff(int handle) {
  linger off;
  off.l_onoff = 0;
  off.l_linger = 0;
  if (setsockopt(handle, SOL_SOCKET, SO_LINGER, &off, sizeof off) != 0) return Fail();
  return 1;
}

int PlatformSetNoDelay(int handle) {
  int on = 1;
  if (setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return Fail();
  return 1;
}

int PlatformSetReuseAddress(int handle) {
  int on = 1;
  if (setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return Fail();
  return 1;
}

int PlatformConnect(int handle, uint32_t address, uint16_t port) {
  sockaddr_in target = MakeAddress(address, port);
  int result;
  do {
    result = connect(handle, reinterpret_cast<sockaddr*>(&target), sizeof target);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return 0;
  // An interrupted connect may still be completing; EISCONN then means success.
  if (errno == EISCONN) return 0;
  LastError = errno;
  return LastError ? LastError : -1;
}

int PlatformBindAny(int handle, uint16_t port) {
  sockaddr_in local = MakeAddress(htonl(INADDR_ANY), port);
  if (bind(handle, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) return 0;
  LastError = errno;
  return LastError ? LastError : -1;
}

int PlatformListen(int handle, int backlog) {
  if (listen(handle, backlog) == 0) return 0;
  LastError = errno;
  return LastError ? LastError : -1;
}

int PlatformAccept(int handle, SocketAddress* peer) {
  sockaddr_in from;
  socklen_t size = sizeof from;
  std::memset(&from, 0, sizeof from);
  int accepted;
  do {
    accepted = accept4(handle, reinterpret_cast<sockaddr*>(&from), &size, SOCK_CLOEXEC);
  } while (accepted < 0 && (errno == EINTR || errno == ECONNABORTED));
  if (accepted < 0) return Fail();
  accepted = AboveZero(accepted);
  if (accepted < 0) return Fail();
  if (peer) {
    peer->Family = from.sin_family;
    peer->Port = from.sin_port;
    peer->Address = from.sin_addr.s_addr;
  }
  return accepted;
}

int PlatformSendAll(int handle, const void* data, uint32_t count) {
  const char* next = static_cast<const char*>(data);
  uint32_t left = count;
  while (left > 0) {
    ssize_t sent = send(handle, next, left, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      LastError = errno;
      return -1;
    }
    next += sent;
    left -= static_cast<uint32_t>(sent);
  }
  return static_cast<int>(count);
}

int PlatformReceive(int handle, void* data, uint32_t max) {
  for (;;) {
    ssize_t received = recv(handle, data, max, 0);
    if (received >= 0) return static_cast<int>(received);
    if (errno == EINTR) continue;
    LastError = errno;
    return -1;
  }
}

int PlatformReceiveWaiting(int handle, void* data, uint32_t max) {
  for (;;) {
    ssize_t received = recv(handle, data, max, MSG_DONTWAIT);
    if (received >= 0) return static_cast<int>(received);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return PlatformNothingWaiting;
    LastError = errno;
    return -1;
  }
}

int PlatformWaitReadable(int handle, int timeoutSeconds) {
  pollfd watch;
  watch.fd = handle;
  watch.events = POLLIN;
  watch.revents = 0;
  int timeout = timeoutSeconds < 0 ? -1 : (timeoutSeconds > 2000000 ? 2000000000 : timeoutSeconds * 1000);
  for (;;) {
    int ready = poll(&watch, 1, timeout);
    if (ready > 0) return 1;  // readable, closed or failed: the receive tells which
    if (ready == 0) return 0;
    if (errno == EINTR) continue;  // the wait restarts in full; signals are rare here
    LastError = errno;
    return -1;
  }
}

int PlatformWaitEitherReadable(int first, int second, int timeoutMilliseconds) {
  pollfd watch[2];
  int roles[2];
  nfds_t count = 0;
  if (first > 0) {
    watch[count] = {first, POLLIN, 0};
    roles[count++] = PlatformFirstReadable;
  }
  if (second > 0) {
    watch[count] = {second, POLLIN, 0};
    roles[count++] = PlatformSecondReadable;
  }
  if (count == 0) return 0;
  for (;;) {
    int ready = poll(watch, count, timeoutMilliseconds < 0 ? 0 : timeoutMilliseconds);
    if (ready == 0) return 0;
    if (ready < 0) {
      if (errno == EINTR) continue;  // the wait restarts in full; signals are rare here
      LastError = errno;
      return -1;
    }
    int readable = 0;
    for (nfds_t i = 0; i < count; ++i)
      if (watch[i].revents) readable |= roles[i];  // readable, closed or failed: the receive tells which
    return readable;
  }
}

int PlatformLookupHost(const char* name, HostEntry* entry) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return 0;
  CopyText(entry->Name, HostEntry::NameCapacity, found->ai_canonname ? found->ai_canonname : name);
  entry->AddressType = AF_INET;
  entry->AddressLength = 4;
  entry->AddressCount = 0;
  for (addrinfo* at = found; at && entry->AddressCount < HostEntry::AddressCapacity; at = at->ai_next) {
    if (at->ai_family != AF_INET || !at->ai_addr) continue;
    entry->Addresses[entry->AddressCount++] = reinterpret_cast<sockaddr_in*>(at->ai_addr)->sin_addr.s_addr;
  }
  freeaddrinfo(found);
  return entry->AddressCount > 0;
}

int PlatformDottedAddress(const char* text, uint32_t* address) {
  in_addr converted;
  if (inet_aton(text, &converted) == 0) return 0;
  *address = converted.s_addr;
  return 1;
}

int PlatformLookupService(const char* name, ServiceEntry* entry) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (!name || !*name) return 0;
  if (getaddrinfo(nullptr, name, &hints, &found) != 0 || !found) return 0;
  int ok = 0;
  for (addrinfo* at = found; at; at = at->ai_next) {
    if (at->ai_family != AF_INET || !at->ai_addr) continue;
    // Port 0 names no service; the resolver passes it through for numeric texts.
    if (reinterpret_cast<sockaddr_in*>(at->ai_addr)->sin_port == 0) continue;
    CopyText(entry->Name, ServiceEntry::NameCapacity, name);
    entry->Port = reinterpret_cast<sockaddr_in*>(at->ai_addr)->sin_port;
    CopyText(entry->Protocol, sizeof entry->Protocol - 1, at->ai_socktype == SOCK_DGRAM ? "udp" : "tcp");
    ok = 1;
    break;
  }
  freeaddrinfo(found);
  return ok;
}

uint16_t PlatformHostToNetwork16(uint16_t value) { return htons(value); }
uint16_t PlatformNetworkToHost16(uint16_t value) { return ntohs(value); }

int PlatformLastError() { return LastError; }

}  // namespace dimsekit
