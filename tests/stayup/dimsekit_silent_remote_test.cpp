// dimsekit relay in front of a hung remote: one that takes every
// connection and never answers the association request. With
// --acse-timeout 1 each relayed client is aborted within the bound (not
// after the socket's 300 s), the relay says why once per client and stays
// up, and the places of the association limit come free again: more
// clients than the limit at once, then as many again, all taken. Once the
// remote is a real receive, the next store through the relay is kept. The
// case prints a FAULT line with its figures.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/stayup/dimsekit_faults.h"
#include "tests/tool/output_text.h"

namespace dimsekit {

using namespace faults;

namespace {

const int AssociationLimit = 32;  // the relay's default
const int ClientsAtOnce = 40;     // more than the limit

// Takes every connection on 127.0.0.1:port and holds it, never reading or
// writing, until it is stopped.
class SilentRemote {
 public:
  explicit SilentRemote(int port) {
    // Not inherited by the programs the test starts: the port must close with Stop.
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    listening_ = ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(listen_, 128) == 0;
    if (listening_) thread_ = std::thread([this] { TakeConnections(); });
  }
  ~SilentRemote() { Stop(); }
  bool Listening() const { return listening_; }
  size_t Taken() {
    std::lock_guard<std::mutex> hold(lock_);
    return held_.size();
  }
  // Closes every connection it holds and the port.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int handle : held_) ::close(handle);
    held_.clear();
    if (listen_ >= 0) ::close(listen_);
    listen_ = -1;
  }

 private:
  void TakeConnections() {
    while (!stop_) {
      pollfd entry{listen_, POLLIN, 0};
      if (::poll(&entry, 1, 100) <= 0) continue;
      const int handle = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (handle < 0) continue;
      std::lock_guard<std::mutex> hold(lock_);
      held_.push_back(handle);
    }
  }
  int listen_ = -1;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<int> held_;
  std::thread thread_;
};

// What became of one client that asked the relay for an association and
// sent an echo request.
struct ClientOutcome {
  bool accepted = false;  // A-ASSOCIATE-AC
  bool refused = false;   // A-ASSOCIATE-RJ: the relay was full
  bool ended = false;     // accepted, and the relay closed within the bound
  int type = -1;          // the first PDU after the request (0: none)
  double seconds = 0;     // from the request to the close
};

ClientOutcome EchoThroughRelay(int port) {
  ClientOutcome outcome;
  LoopbackPeer peer;
  Bytes answer;
  if (!peer.Connect(port) || !peer.Send(ProposalRQ()) || !peer.ReadPDU(answer, BoundSeconds)) return outcome;
  outcome.refused = answer[0] == 0x03;
  outcome.accepted = answer[0] == 0x02;
  if (!outcome.accepted) return outcome;
  const double start = Now();
  peer.Send(EchoRequestPDU(1));
  Bytes received;
  outcome.ended = peer.ReadUntilClosed(received, BoundSeconds);
  outcome.seconds = Now() - start;
  const std::vector<int> types = PduTypes(received);
  outcome.type = types.empty() ? 0 : types.front();
  return outcome;
}

std::vector<ClientOutcome> ClientsAtOnceThroughRelay(int port, int count) {
  std::vector<ClientOutcome> outcomes(static_cast<size_t>(count));
  std::vector<std::thread> clients;
  for (size_t i = 0; i < outcomes.size(); ++i) clients.emplace_back([&, i] { outcomes[i] = EchoThroughRelay(port); });
  for (std::thread& client : clients) client.join();
  return outcomes;
}

TEST(DimsekitRelaySilentRemote, ClientsAreAbortedTheirPlacesFreedAndTheNextStoreIsKept) {
  const int remotePort = FreePort();
  SilentRemote remote(remotePort);
  ASSERT_TRUE(remote.Listening());
  Program relay;
  ASSERT_TRUE(StartRelay(relay, remotePort, "", {"--acse-timeout", "1"}));
  const int pid = relay.Pid();
  const int descriptorsBefore = robust::OpenDescriptors(pid);

  // More clients than the limit at once: every one taken is aborted, the rest refused.
  std::vector<ClientOutcome> first = ClientsAtOnceThroughRelay(relay.Port(), ClientsAtOnce);
  int accepted = 0, refused = 0, aborted = 0;
  double slowest = 0;
  for (const ClientOutcome& client : first) {
    EXPECT_TRUE(client.accepted || client.refused) << "a client had no answer to its request";
    if (client.accepted) {
      EXPECT_TRUE(client.ended) << "a client was held past the bound";
      EXPECT_EQ(client.type, 7) << "a client was not aborted";
    }
    accepted += client.accepted;
    refused += client.refused;
    aborted += client.ended && client.type == 7;
    slowest = std::max(slowest, client.seconds);
  }
  EXPECT_GT(accepted, 0);
  EXPECT_LE(accepted, AssociationLimit);
  ASSERT_TRUE(relay.Running()) << "the relay ended";
  EXPECT_TRUE(DescriptorsSettle(pid, descriptorsBefore))
      << robust::OpenDescriptors(pid) << " descriptors open, " << descriptorsBefore << " before";

  // As many as the limit again: every one is taken, so every place came
  // free. A place is given back just after its connections close, so a
  // client refused in that moment tries again (a few times, briefly).
  int acceptedAgain = 0;
  {
    std::vector<std::thread> clients;
    std::atomic<int> taken{0};
    for (int i = 0; i < AssociationLimit; ++i)
      clients.emplace_back([&] {
        for (int attempt = 0; attempt < 10; ++attempt) {
          const ClientOutcome client = EchoThroughRelay(relay.Port());
          if (client.accepted) {
            EXPECT_TRUE(client.ended && client.type == 7) << "a client of the second round was not aborted";
            ++taken;
            return;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
      });
    for (std::thread& client : clients) client.join();
    acceptedAgain = taken;
  }
  EXPECT_EQ(acceptedAgain, AssociationLimit) << "places of the limit stayed taken";

  // Once per client taken, one line on standard error.
  const std::string line = "dimsekit relay: cannot reach 127.0.0.1 port " + std::to_string(remotePort) +
                           ": no answer to the association request within 1 s\n";
  EXPECT_EQ(outputtext::Count(relay.Background().Err(), line), static_cast<size_t>(accepted + acceptedAgain))
      << relay.Background().Err();

  // The remote comes back as a real receive: the next store is kept.
  const size_t connectionsTaken = remote.Taken();
  remote.Stop();
  const std::string folder = MakeTempDir("dimsekit-silent-remote");
  Program receive;
  ASSERT_TRUE(StartReceive(receive, folder, remotePort));
  Ledger ledger("1.2.999.7.4112.2.58.6093.17.18");
  const bool next = NextPeerServed(relay.Port(), ledger);
  EXPECT_TRUE(next) << "the store after the remote came back was not kept\n" << receive.Background().Err();
  EXPECT_TRUE(relay.Running()) << "the relay ended";
  EXPECT_TRUE(ledger.Missing(folder).empty());
  char outcome[224];
  std::snprintf(outcome, sizeof outcome,
                "%d taken, each A-ABORT (slowest after %.1f s), %d refused while full; then %d of %d taken again; "
                "%zu connections to the remote",
                aborted, slowest, refused, acceptedAgain, AssociationLimit, connectionsTaken);
  Figure("relay",
         "remote accepts the connection, never answers the request (--acse-timeout 1): " +
             std::to_string(ClientsAtOnce) + " clients at once",
         outcome, next, ledger.Count(), ledger.Count() - ledger.Missing(folder).size());
}

// A client whose request asks for roles has the remote associated before
// it is answered; the relay then does not wait for the hung remote a
// second time at the client's first request.
TEST(DimsekitRelaySilentRemote, AClientAskingForRolesWaitsForTheRemoteOnce) {
  const int remotePort = FreePort();
  SilentRemote remote(remotePort);
  ASSERT_TRUE(remote.Listening());
  Program relay;
  ASSERT_TRUE(StartRelay(relay, remotePort, "", {"--acse-timeout", "1"}));
  const std::string folder = MakeTempDir("dimsekit-silent-remote-get");
  const CommandResult get = RunProgram({DIMSEKIT_CLI_BINARY, "get", "127.0.0.1", std::to_string(relay.Port()), "-L",
                                        "STUDY", "-k", "StudyInstanceUID=1.2.999.7.4112.2.58.6093.17.19", "-o", folder},
                                       static_cast<int>(BoundSeconds));
  EXPECT_EQ(get.ExitCode, 3) << get.Err;
  EXPECT_EQ(outputtext::Count(relay.Background().Err(), "no answer to the association request within 1 s"), 1u)
      << relay.Background().Err();
  EXPECT_EQ(remote.Taken(), 1u) << "the remote was asked more than once";
  EXPECT_TRUE(relay.Running());
}

}  // namespace

}  // namespace dimsekit
