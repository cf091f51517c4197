// PlatformEvent: a flag that, once set, stays set, and that can be waited on
// together with sockets (its Handle becomes readable). Setting it is
// async-signal-safe, so a signal handler may set it. It is how one thread
// tells others, blocked in socket waits, to stop: it is not a lock and
// carries no data.
#pragma once

#include <atomic>

namespace dimsekit {

class PlatformEvent {
 public:
  // Creates the handle; Valid() says whether that worked.
  PlatformEvent();
  PlatformEvent(const PlatformEvent&) = delete;
  PlatformEvent& operator=(const PlatformEvent&) = delete;
  ~PlatformEvent();

  bool Valid() const { return read_ > 0; }
  // Sets the event, from any thread or a signal handler; never blocks.
  void Set();
  bool IsSet() const { return set_.load() != 0; }
  // Readable once the event is set (0 when the event could not be created).
  int Handle() const { return read_; }

 private:
  std::atomic<int> set_{0};
  int read_ = 0;
  int write_ = 0;
};

// SIGINT and SIGTERM set event from now on (instead of ending the process),
// and SIGPIPE is ignored. The event must outlive the handlers: it is meant
// for one that lives as long as the process. True when installed.
bool PlatformSetEventOnStopSignals(PlatformEvent* event);

}  // namespace dimsekit
