// Peers for the tests of mode b's return path: destinations told apart by
// the loopback address a return association was made to (127.0.0.1 or
// 127.0.0.2), and connections from a chosen source address.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/tool/gateway_peer.h"

namespace dimsekit {

namespace gatewaytest {

const char* const SecondLoopback = "127.0.0.2";

// The local address a connection was made to, dotted.
inline std::string LocalAddressOf(int handle) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (getsockname(handle, reinterpret_cast<sockaddr*>(&local), &length) != 0) return "";
  char text[INET_ADDRSTRLEN] = {};
  return inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) ? text : "";
}

// A TCP connection from source to 127.0.0.1:port; its handle, or -1.
inline int ConnectFrom(const char* source, int port) {
  int handle = socket(AF_INET, SOCK_STREAM, 0);
  if (handle < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (bind(handle, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(handle, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(handle);
    return -1;
  }
  return handle;
}

// Every association the destination listener takes: the address it was
// made to and the instances stored on it.
struct Delivery {
  std::string Address;
  std::vector<std::string> Instances;
};

// The destination's part: records each association's deliveries; hold,
// when given, runs before anything is read (a destination slow to answer).
inline ScriptedRemote::Script DeliveryRecorder(std::vector<Delivery>& deliveries, std::function<void()> hold = {}) {
  return [&deliveries, hold](PDU_Service& service) {
    if (hold) hold();
    Delivery delivery{LocalAddressOf(service.Link.DataSocket), {}};
    std::vector<Message> stored;
    StoreReceiver(stored)(service);
    for (Message& message : stored) {
      std::string instance = message.Data ? ValueOf(message.Data, 0x0008, 0x0018) : "";
      delivery.Instances.push_back(instance.substr(0, instance.find('\0')));
    }
    deliveries.push_back(delivery);
  };
}

// True when sockets can be bound to the second loopback address.
inline bool SecondLoopbackUsable() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, SecondLoopback, &address.sin_addr);
  int handle = socket(AF_INET, SOCK_STREAM, 0);
  bool usable = handle >= 0 && bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (handle >= 0) close(handle);
  return usable;
}

}  // namespace gatewaytest

}  // namespace dimsekit
