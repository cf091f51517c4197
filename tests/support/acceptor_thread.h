// An acceptor under test on a thread of its own. Join waits a bounded time
// for it to finish; one still waiting for a connection that never came (the
// peer failed to start, say) is woken, so a failing test ends instead of
// hanging: by shutting the listening socket it was given, or by a
// connection that closes at once when it listens on a port of its own.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "tests/support/loopback_peer.h"

namespace dimsekit {

class AcceptorThread {
 public:
  using Wake = std::function<void()>;

  // Wakes an accept on listenHandle.
  static Wake ShutDownListener(int listenHandle) {
    return [listenHandle] {
      if (listenHandle > 0) ::shutdown(listenHandle, SHUT_RDWR);
    };
  }
  // Wakes a listen on port of 127.0.0.1.
  static Wake ConnectTo(int port) {
    return [port] {
      LoopbackPeer waker;
      waker.Connect(port, 0.5);
    };
  }

  // Runs body; Join waits up to waitSeconds before it wakes the acceptor.
  AcceptorThread(std::function<void()> body, Wake wake, int waitSeconds)
      : wake_(std::move(wake)), waitSeconds_(waitSeconds), thread_([this, body] {
          body();
          done_ = true;
        }) {}
  AcceptorThread(const AcceptorThread&) = delete;
  AcceptorThread& operator=(const AcceptorThread&) = delete;
  ~AcceptorThread() { Join(); }

  void Join() {
    if (!thread_.joinable()) return;
    for (int i = 0; i < waitSeconds_ * 100 && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < 3 && !done_; ++i) {
      wake_();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    thread_.join();
  }

 private:
  Wake wake_;
  int waitSeconds_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace dimsekit
