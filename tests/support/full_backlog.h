// A port on 127.0.0.1 whose listen backlog is full: a connection to it is
// neither accepted nor refused, its SYN goes unanswered, as a peer behind a
// firewall that drops it. For tests of connect time-outs on loopback.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace dimsekit {

class FullBacklog {
 public:
  FullBacklog() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 0);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    Port = ntohs(address.sin_port);
    for (int i = 0; i < 4; ++i) {
      int held = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(held, reinterpret_cast<sockaddr*>(&address), sizeof address);
      held_.push_back(held);
    }
    ::usleep(100000);
  }
  ~FullBacklog() {
    for (int held : held_) ::close(held);
    ::close(listener_);
  }
  int Port = 0;

 private:
  int listener_ = -1;
  std::vector<int> held_;
};

}  // namespace dimsekit
