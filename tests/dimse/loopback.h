// Loopback associations for the service-class tests: a provider thread that
// accepts one association on a free port of 127.0.0.1 and serves it, and a
// user side that proposes its abstract syntaxes and connects. Every wait is
// bounded: sockets give up after ReceiveTimeoutSeconds, the port wait after
// a few seconds, and an association that never came is unblocked by a
// throw-away connection. For peers that vanish, a connection can be reset.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

const int ReceiveTimeoutSeconds = 10;
const char* const LoopbackHost = "127.0.0.1";
const char* const DICOMApplicationContext = "1.2.840.10008.3.1.1.1";

// One association accepted and served on a thread of its own.
class LoopbackProvider {
 public:
  using Serve = std::function<void(PDU_Service&)>;
  using Make = std::function<PDU_Service*()>;

  // serve runs once the association is accepted; make builds the acceptor
  // (a plain PDU_Service when not given).
  explicit LoopbackProvider(Serve serve, Make make = nullptr)
      : port_(std::to_string(FreePort())), serve_(std::move(serve)), make_(std::move(make)) {
    thread_ = std::thread([this] { Run(); });
    WaitForPort(std::stoi(port_), 5);
  }
  LoopbackProvider(const LoopbackProvider&) = delete;
  LoopbackProvider& operator=(const LoopbackProvider&) = delete;
  ~LoopbackProvider() { Finish(); }

  const char* Port() const { return port_.c_str(); }

  // Waits for the provider to end its association (joins the thread).
  void Finish() {
    if (!thread_.joinable()) return;
    if (!listened_) {
      // Nothing connected: one connection that sends nothing ends the Listen.
      Socket poke;
      poke.Open(LoopbackHost, port_.c_str());
      poke.Close();
    }
    thread_.join();
  }

 private:
  void Run() {
    std::unique_ptr<PDU_Service> pdu(make_ ? make_() : new PDU_Service);
    pdu->Link.SetReceiveTimeout(ReceiveTimeoutSeconds);
    int accepted = pdu->Listen(port_.c_str());
    listened_ = true;
    if (accepted) serve_(*pdu);
  }

  std::string port_;
  Serve serve_;
  Make make_;
  std::atomic<bool> listened_{false};
  std::thread thread_;
};

// Proposes syntaxes from title "USER" to "PROVIDER" and connects to port.
inline bool ConnectUser(PDU_Service& user, const char* port, const std::vector<const char*>& syntaxes,
                        const char* localTitle = "USER", const char* remoteTitle = "PROVIDER") {
  user.Link.SetReceiveTimeout(ReceiveTimeoutSeconds);
  user.SetApplicationContext(UID(DICOMApplicationContext));
  user.SetLocalTitle(localTitle);
  user.SetRemoteTitle(remoteTitle);
  for (const char* syntax : syntaxes) user.AddAbstractSyntax(UID(syntax));
  return user.Connect(LoopbackHost, port) != 0;
}

// Reads commands until the association ends (at most maxCommands) and hands
// each to handle, which returns whether a service class took it.
inline void ServeCommands(PDU_Service& pdu, const std::function<bool(PDU_Service&, DICOMCommandObject&)>& handle,
                          int* unanswered = nullptr, int maxCommands = 1000) {
  for (int i = 0; i < maxCommands; ++i) {
    DICOMCommandObject command;
    if (!pdu.Read(&command)) return;
    if (!handle(pdu, command) && unanswered) ++*unanswered;
  }
}

// Ends link's connection at once with a reset, as a peer that crashed
// would: nothing more is sent (no release, no abort), and once the reset
// has arrived every send of the other end fails.
inline void ResetConnection(Socket& link) {
  linger now{1, 0};
  setsockopt(link.DataSocket, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  link.Close();
}

// Waits (at most ReceiveTimeoutSeconds) until link's peer has reset the
// connection; what the peer sent before stays readable. True when it has.
inline bool WaitForReset(Socket& link) {
  pollfd watched{link.DataSocket, 0, 0};  // errors and hang-ups are always reported
  return poll(&watched, 1, ReceiveTimeoutSeconds * 1000) == 1 && (watched.revents & (POLLERR | POLLHUP)) != 0;
}

}  // namespace dimsekit
