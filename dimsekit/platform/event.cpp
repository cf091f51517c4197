// PlatformEvent over a pipe: Set writes one byte that nobody reads, so the
// read end stays readable for every later wait.
#include <dimsekit/platform/event.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace dimsekit {

namespace {

// Above this layer 0 means "no handle"; a pipe end that came out as 0
// (standard input closed) is moved up.
int AboveZero(int handle) {
  if (handle != 0) return handle;
  int moved = fcntl(handle, F_DUPFD_CLOEXEC, 1);
  close(handle);
  return moved;
}

std::atomic<PlatformEvent*> StopEvent{nullptr};

void OnStopSignal(int) {
  const int saved = errno;
  if (PlatformEvent* event = StopEvent.load()) event->Set();
  errno = saved;
}

}  // namespace

PlatformEvent::PlatformEvent() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_ = AboveZero(ends[0]);
  write_ = AboveZero(ends[1]);
  if (read_ < 0 || write_ < 0) {
    if (read_ > 0) close(read_);
    if (write_ > 0) close(write_);
    read_ = write_ = 0;
  }
}

PlatformEvent::~PlatformEvent() {
  // A signal that comes later must not reach a closed pipe.
  PlatformEvent* self = this;
  StopEvent.compare_exchange_strong(self, nullptr);
  if (read_ > 0) close(read_);
  if (write_ > 0) close(write_);
}

void PlatformEvent::Set() {
  if (set_.exchange(1) != 0) return;
  if (write_ <= 0) return;
  const char one = 1;
  // The pipe is empty until now, so the byte always fits; nothing to retry.
  ssize_t written = write(write_, &one, 1);
  (void)written;
}

bool PlatformSetEventOnStopSignals(PlatformEvent* event) {
  StopEvent.store(event);
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGINT, &action, nullptr) != 0 || sigaction(SIGTERM, &action, nullptr) != 0) return false;
  signal(SIGPIPE, SIG_IGN);
  return true;
}

}  // namespace dimsekit
