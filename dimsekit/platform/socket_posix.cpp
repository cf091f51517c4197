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
#include <chrono>
#include <cstring>
#include <vector>

namespace dimsekit {

namespace {

// Kept per thread, so a failure on one thread never hides another's. A success does not clear it,
// so it means something only right after a wrapper has reported failure.
thread_local int LastError = 0;

// Must run before any other call can change errno. Its 0 is the failure value of the wrappers that
// return a handle or 1.
int Fail() {
  LastError = errno;
  return 0;
}

// Above this layer 0 means "no socket", so a socket that came out as
// descriptor 0 (standard input closed) is moved to a higher number.
int AboveZero(int handle) {
  if (handle != 0) return handle;
  int moved = fcntl(handle, F_DUPFD_CLOEXEC, 1);
  // close may overwrite errno, so the result of fcntl is kept across it; when the move failed, the
  // caller's Fail then records why.
  int saved = errno;
  close(handle);
  errno = saved;
  return moved;
}

int NewSocket(int type) {
  // Close-on-exec is set in the same call that makes the socket, so a program started by another
  // thread in between cannot inherit it.
  int handle = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (handle < 0) return Fail();
  handle = AboveZero(handle);
  if (handle < 0) return Fail();
  return handle;
}

// Takes both values in network order and converts nothing: port 80 must arrive as htons(80), which
// is 0x5000 on a little-endian machine.
sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
  sockaddr_in inet;
  std::memset(&inet, 0, sizeof inet);
  inet.sin_family = AF_INET;
  inet.sin_port = port;
  inet.sin_addr.s_addr = address;
  return inet;
}

// The target needs capacity + 1 bytes. strncpy writes no terminator when the text fills the
// capacity, so the last byte is set by hand; longer text is cut, and a null text becomes an empty
// one.
void CopyText(char* target, int capacity, const char* text) {
  std::strncpy(target, text ? text : "", capacity);
  target[capacity] = 0;
}

}  // namespace

int PlatformStreamSocket() { return NewSocket(SOCK_STREAM); }
int PlatformDatagramSocket() { return NewSocket(SOCK_DGRAM); }

void PlatformCloseSocket(int handle) {
  // Both 0 and a negative failure value are passed over, so closing "no socket" cannot close
  // standard input.
  if (handle > 0) close(handle);
}

void PlatformShutdownAndClose(int handle) {
  if (handle <= 0) return;
  // shutdown acts on the connection itself, not on this descriptor, so it ends even when a
  // duplicate of the descriptor is still open.
  shutdown(handle, SHUT_RDWR);
  close(handle);
}

int PlatformSetLingerOff(int handle) {
  linger off;
  // With lingering off, close returns at once and the system goes on delivering what is still
  // queued.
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

int PlatformSetNonBlocking(int handle) {
  // The flags are read first and written back with one bit added, so the others stay as they were.
  int flags = fcntl(handle, F_GETFL);
  if (flags < 0 || fcntl(handle, F_SETFL, flags | O_NONBLOCK) != 0) return Fail();
  return 1;
}

void PlatformShutdownSending(int handle) {
  if (handle > 0) shutdown(handle, SHUT_WR);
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
  // 0 means connected to the caller, so a failure that left no errno is given as -1.
  return LastError ? LastError : -1;
}

// Makes the socket non-blocking for the length of the connect, so that the wait can watch the
// connection and wake together, then puts the old flags back. Without a wake handle, or when the
// flags cannot be changed, it is a plain blocking connect.
int PlatformConnectUnlessWoken(int handle, uint32_t address, uint16_t port, int wake) {
  if (wake <= 0) return PlatformConnect(handle, address, port);
  const int flags = fcntl(handle, F_GETFL);
  if (flags < 0 || fcntl(handle, F_SETFL, flags | O_NONBLOCK) != 0) return PlatformConnect(handle, address, port);
  sockaddr_in target = MakeAddress(address, port);
  int result = connect(handle, reinterpret_cast<sockaddr*>(&target), sizeof target);
  int error = result == 0 ? 0 : errno;
  // Both codes mean that the connect goes on in the background; its end shows as the socket
  // becoming writable.
  if (error == EINPROGRESS || error == EINTR) {
    const int ready = PlatformWaitReady(handle, PlatformWantWrite, wake, -1);
    if (ready == PlatformWoken) {
      // The attempt itself is not undone here: the socket may still be connecting, so the caller
      // should close it rather than use it again.
      error = ECANCELED;
    } else if (ready < 0) {
      error = LastError;
    } else {
      // Writable says only that the attempt is over. SO_ERROR holds its result, 0 when connected,
      // and is written straight into error.
      socklen_t size = sizeof error;
      if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    }
  }
  // Done on success and failure alike, before the result is looked at, so the caller gets the
  // socket back in the mode it had.
  fcntl(handle, F_SETFL, flags);
  if (error == 0) return 0;
  LastError = error;
  return error;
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
    // An interrupted call, or a connection that was gone before it could be accepted, leads
    // straight to the next try. On a non-blocking listener the loop ends with EAGAIN when the
    // queue is empty.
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

// Reads the calling thread's LastError, so it must be called on the thread whose accept failed,
// before another wrapper fails there.
PlatformAcceptFailure PlatformClassifyAcceptFailure() {
  switch (LastError) {
    // Some systems give these two names one value, and a switch cannot hold the same case twice;
    // hence the condition around the second.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return AcceptNothingWaiting;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOBUFS:
      return AcceptBackOff;
    // A connection that failed between its arrival and the accept; Linux
    // also passes network errors of the new connection up here.
    case ECONNABORTED:
    case EINTR:
    case EPROTO:
    case ENOPROTOOPT:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case EOPNOTSUPP:
    case ETIMEDOUT:
    case EPERM:
      return AcceptAgain;
    default:
      return AcceptFatal;
  }
}

int PlatformSendWaiting(int handle, const void* data, uint32_t count) {
  for (;;) {
    // MSG_DONTWAIT applies to this one call, so it returns at once even on a blocking socket and
    // leaves the socket's mode alone.
    ssize_t sent = send(handle, data, count, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return static_cast<int>(sent);
    if (errno == EINTR) continue;
    // A full buffer is no failure, so LastError is left untouched.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return PlatformNothingWaiting;
    LastError = errno;
    return -1;
  }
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
    // A send may take only part: of 1000 bytes with 600 taken, the next round starts at byte 600
    // with 400 left.
    next += sent;
    left -= static_cast<uint32_t>(sent);
  }
  return static_cast<int>(count);
}

int PlatformReceive(int handle, void* data, uint32_t max) {
  for (;;) {
    ssize_t received = recv(handle, data, max, 0);
    // 0 is passed on as the end of the peer's data, so max should be above 0: a request for no
    // bytes would look the same.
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
  // poll takes milliseconds in an int, whose limit is 2147483647. Waits above 2000000 seconds are
  // cut to 2000000000 ms, so the multiplication cannot overflow.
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

int PlatformWaitReady(int handle, int want, int wake, int timeoutMilliseconds) {
  pollfd watch[2] = {{handle, static_cast<short>(((want & PlatformWantRead) ? POLLIN : 0) |
                                                 ((want & PlatformWantWrite) ? POLLOUT : 0)), 0},
                     {wake, POLLIN, 0}};
  // Without a wake handle the second entry is not handed to poll at all.
  const nfds_t count = wake > 0 ? 2 : 1;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    int timeout = timeoutMilliseconds;
    if (timeoutMilliseconds >= 0) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      // An interrupted wait goes on with what is left: of 500 ms with 200 spent, 300. Once the
      // time is used up, a last poll with 0 still looks at the handles.
      timeout = spent.count() >= timeoutMilliseconds ? 0 : timeoutMilliseconds - static_cast<int>(spent.count());
    }
    int ready = poll(watch, count, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      LastError = errno;
      return -1;
    }
    if (ready == 0) return 0;
    // Wake is looked at first, so it wins when both are ready at the same time.
    if (count == 2 && watch[1].revents) return PlatformWoken;
    return 1;  // ready, closed or failed: the next call tells which
  }
}

int PlatformPoll(PlatformWatch* watches, int count, int timeoutMilliseconds) {
  std::vector<pollfd> watch;
  std::vector<int> index;
  watch.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    // Cleared before anything can fail, so skipped handles, and all handles after an error, read
    // as not ready.
    watches[i].Ready = 0;
    if (watches[i].Handle <= 0) continue;
    short events = 0;
    if (watches[i].Want & PlatformWantRead) events |= POLLIN;
    if (watches[i].Want & PlatformWantWrite) events |= POLLOUT;
    watch.push_back({watches[i].Handle, events, 0});
    // Skipped handles leave gaps, so position i of the poll list is not position i of watches;
    // index leads back to the right entry.
    index.push_back(i);
  }
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    int timeout = timeoutMilliseconds;
    if (timeoutMilliseconds >= 0) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      timeout = spent.count() >= timeoutMilliseconds ? 0 : timeoutMilliseconds - static_cast<int>(spent.count());
    }
    int ready = poll(watch.data(), static_cast<nfds_t>(watch.size()), timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      LastError = errno;
      return -1;
    }
    for (size_t i = 0; i < watch.size(); ++i) {
      const short found = watch[i].revents;
      // poll reports these three whether asked for or not. They count as ready both ways, and the
      // mask with Want keeps what was asked: a hang-up with only reading wanted gives 3 & 1 = 1.
      const bool broken = (found & (POLLHUP | POLLERR | POLLNVAL)) != 0;
      int result = 0;
      if ((found & POLLIN) || broken) result |= PlatformWantRead;
      if ((found & POLLOUT) || broken) result |= PlatformWantWrite;
      watches[index[i]].Ready = result & watches[index[i]].Want;
    }
    return ready;
  }
}

int PlatformLookupHost(const char* name, HostEntry* entry) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  // Naming one socket type gets each address once; otherwise the resolver repeats it per type, and
  // the copies would fill the 8 places.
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
  // inet_aton also takes short forms, such as "127.1" for 127.0.0.1. On failure the caller's
  // address is left as it was.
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
  // The host given to the resolver is already null, and it needs at least one of the two names.
  if (!name || !*name) return 0;
  if (getaddrinfo(nullptr, name, &hints, &found) != 0 || !found) return 0;
  int ok = 0;
  // The first IPv4 entry with a port wins, and its socket type decides the protocol named.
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
