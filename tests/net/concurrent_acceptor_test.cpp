// ConcurrentAcceptor with scripted peers on 127.0.0.1: associations are
// served at the same time up to the limit and the next is refused with the
// exact A-ASSOCIATE-RJ 2/3/2; connections still sending their request take
// no slot; a stop lets a running association finish within the grace
// period and aborts one that does not. Every wait is bounded.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_peer.h"
#include "tests/support/pdu_bytes.h"
#include "tests/support/report_recorder.h"
#include "tests/support/process.h"
#include <dimsekit/net/concurrent_acceptor.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

namespace {

const double PeerWaitSeconds = 10;

// Serves an association by reading until it ends (the peer releases or
// aborts, or a limit runs out); counts what it accepted.
class HoldingAcceptor : public ConcurrentAcceptor {
 public:
  std::atomic<int> Accepted{0};

 protected:
  void ServeAssociation(AcceptedConnection& connection) override {
    PDU_Service service;
    if (!service.AcceptConnection(connection)) return;
    ++Accepted;
    DICOMObject message;
    while (service.Read(&message)) message.Reset();
  }
};

// The acceptor running on a thread of its own; stopped and joined at the end.
class RunningAcceptor {
 public:
  explicit RunningAcceptor(const AcceptorSettings& settings) : port_(FreePort()) {
    acceptor_.Settings = settings;
    listening_ = acceptor_.Listen(std::to_string(port_).c_str()) == 1;
    if (listening_) thread_ = std::thread([this] { end_ = acceptor_.Run(); });
  }
  ~RunningAcceptor() { Stop(); }
  bool Listening() const { return listening_; }
  int Port() const { return port_; }
  HoldingAcceptor& Acceptor() { return acceptor_; }
  // Asks for the stop and waits for Run to return; its AcceptorEnd.
  int Stop() {
    acceptor_.RequestStop();
    if (thread_.joinable()) thread_.join();
    return end_;
  }

 private:
  int port_;
  HoldingAcceptor acceptor_;
  bool listening_ = false;
  std::atomic<int> end_{AcceptorNotListening};
  std::thread thread_;
};

Bytes VerificationRequest() {
  return AssociateRQBytes("ACCEPTOR", "REQUESTER", {{1, VerificationUID, {ImplicitLEUID}}});
}

// Requests an association; the first PDU of the answer.
Bytes Request(LoopbackPeer& peer, int port) {
  Bytes answer;
  if (!peer.Connect(port) || !peer.Send(VerificationRequest()) || !peer.ReadPDU(answer, PeerWaitSeconds)) return {};
  return answer;
}

void Release(LoopbackPeer& peer) {
  peer.Send(Hex("05 00 00 00 00 04 00 00 00 00"));
  Bytes reply;
  peer.ReadPDU(reply, PeerWaitSeconds);
  peer.Close();
}

// True when the connection ended in an orderly close (no reset) within the wait.
bool ClosedInOrder(int handle) {
  pollfd entry{handle, POLLIN, 0};
  if (poll(&entry, 1, static_cast<int>(PeerWaitSeconds * 1000)) <= 0) return false;
  char byte;
  return recv(handle, &byte, 1, 0) == 0;
}

bool WaitUntil(const std::function<bool()>& condition) {
  for (int i = 0; i < PeerWaitSeconds * 100; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

TEST(ConcurrentAcceptor, ServesUpToItsLimitAtOnceAndRefusesTheNextWithTransientLocalLimit) {
  ReportRecorder reports;
  AcceptorSettings settings;
  settings.Limit = 2;
  RunningAcceptor running(settings);
  ASSERT_TRUE(running.Listening());
  LoopbackPeer first, second, third, fourth;
  ASSERT_EQ(Request(first, running.Port())[0], 0x02);
  ASSERT_EQ(Request(second, running.Port())[0], 0x02);
  ASSERT_TRUE(WaitUntil([&] { return running.Acceptor().Serving() == 2; }));

  Bytes refusal = Request(third, running.Port());
  // A-ASSOCIATE-RJ: rejected transient (2), service provider presentation (3), local limit exceeded (2).
  EXPECT_EQ(ToHex(refusal), "03 00 00 00 00 04 00 02 03 02");
  EXPECT_TRUE(third.WaitClosed(PeerWaitSeconds));
  EXPECT_TRUE(reports.Has("4: Association refused: 2 associations in progress"));

  // A slot that frees up is taken by the next request.
  Release(first);
  ASSERT_TRUE(WaitUntil([&] { return running.Acceptor().Serving() == 1; }));
  EXPECT_EQ(Request(fourth, running.Port())[0], 0x02);
  Release(second);
  Release(fourth);
  EXPECT_EQ(running.Stop(), AcceptorStopped);
  EXPECT_EQ(running.Acceptor().Accepted, 3);
}

// The refused peer is answered and half-closed, and the acceptor reads on
// until the peer goes, so the connection ends in order and not with a reset
// even when the peer sends more after the refusal.
TEST(ConcurrentAcceptor, ARefusedPeerIsClosedInOrder) {
  AcceptorSettings settings;
  settings.Limit = 1;
  RunningAcceptor running(settings);
  ASSERT_TRUE(running.Listening());
  LoopbackPeer holder;
  ASSERT_EQ(Request(holder, running.Port())[0], 0x02);
  ASSERT_TRUE(WaitUntil([&] { return running.Acceptor().Serving() == 1; }));

  int refused = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(running.Port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(refused, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  Bytes request = VerificationRequest();
  request.insert(request.end(), 64, 0x55);  // bytes after the request, unread by the acceptor's gathering
  ASSERT_EQ(send(refused, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // Time for a reset to arrive, had one been sent: it would throw the
  // refusal away unread.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  uint8_t answer[10];
  ASSERT_EQ(recv(refused, answer, sizeof answer, MSG_WAITALL), 10);
  EXPECT_EQ(answer[0], 0x03);
  // The connection is still there to take what the peer sends after the refusal.
  EXPECT_EQ(send(refused, "x", 1, MSG_NOSIGNAL), 1) << "errno " << errno;
  shutdown(refused, SHUT_WR);
  EXPECT_TRUE(ClosedInOrder(refused)) << "errno " << errno;
  close(refused);
  Release(holder);
}

// Connections that never send their request cost no slot: with a limit of
// one and fifty of them open, a proper request is still accepted.
TEST(ConcurrentAcceptor, SilentConnectionsTakeNoSlot) {
  AcceptorSettings settings;
  settings.Limit = 1;
  RunningAcceptor running(settings);
  ASSERT_TRUE(running.Listening());
  std::vector<std::unique_ptr<LoopbackPeer>> silent;
  for (int i = 0; i < 50; ++i) {
    silent.emplace_back(new LoopbackPeer);
    ASSERT_TRUE(silent.back()->Connect(running.Port()));
  }
  LoopbackPeer good;
  EXPECT_EQ(Request(good, running.Port())[0], 0x02);
  Release(good);
  EXPECT_EQ(running.Stop(), AcceptorStopped);
}

TEST(ConcurrentAcceptor, ARequestThatDoesNotComeInTimeClosesTheConnection) {
  ReportRecorder reports;
  AcceptorSettings settings;
  settings.Limits.RequestSeconds = 1;
  RunningAcceptor running(settings);
  ASSERT_TRUE(running.Listening());
  LoopbackPeer silent;
  ASSERT_TRUE(silent.Connect(running.Port()));
  EXPECT_TRUE(silent.WaitClosed(PeerWaitSeconds));
  EXPECT_TRUE(reports.Has("3: No A-ASSOCIATE-RQ within 1 seconds: connection closed"));
}

// An A-ASSOCIATE-RQ whose length is beyond what is ever taken is aborted
// from its header: nothing is gathered for it.
TEST(ConcurrentAcceptor, AnOverlongRequestIsAbortedFromItsHeader) {
  RunningAcceptor running(AcceptorSettings{});
  ASSERT_TRUE(running.Listening());
  LoopbackPeer peer;
  ASSERT_TRUE(peer.Connect(running.Port()));
  ASSERT_TRUE(peer.Send(Hex("01 00 7f ff ff ff 00 01")));
  Bytes answer;
  ASSERT_TRUE(peer.ReadPDU(answer, PeerWaitSeconds));
  EXPECT_EQ(ToHex(answer), "07 00 00 00 00 04 00 00 02 06");
}

// A stop closes the listening socket at once; an association that ends
// within the grace period ends as its peer wants.
TEST(ConcurrentAcceptor, AStopLetsARunningAssociationFinishWithinTheGrace) {
  AcceptorSettings settings;
  settings.GraceSeconds = 20;
  RunningAcceptor running(settings);
  ASSERT_TRUE(running.Listening());
  LoopbackPeer peer;
  ASSERT_EQ(Request(peer, running.Port())[0], 0x02);
  ASSERT_TRUE(WaitUntil([&] { return running.Acceptor().Serving() == 1; }));
  std::atomic<int> end{-2};
  std::thread stopper([&] { end = running.Stop(); });
  ASSERT_TRUE(WaitUntil([&] { return !WaitForPort(running.Port(), 0.05); })) << "still listening after the stop";
  EXPECT_EQ(end, -2) << "Run returned while an association was running";
  peer.Send(Hex("05 00 00 00 00 04 00 00 00 00"));
  Bytes reply;
  ASSERT_TRUE(peer.ReadPDU(reply, PeerWaitSeconds));
  EXPECT_EQ(ToHex(reply), "06 00 00 00 00 04 00 00 00 00");
  peer.Close();
  stopper.join();
  EXPECT_EQ(end, AcceptorStopped);
}

// What still runs when the grace period is over is woken out of its wait
// and aborted; Run says so.
TEST(ConcurrentAcceptor, AStopAbortsWhatStillRunsAfterTheGrace) {
  ReportRecorder reports;
  AcceptorSettings settings;
  settings.GraceSeconds = 1;
  RunningAcceptor running(settings);
  ASSERT_TRUE(running.Listening());
  LoopbackPeer peer;
  ASSERT_EQ(Request(peer, running.Port())[0], 0x02);
  ASSERT_TRUE(WaitUntil([&] { return running.Acceptor().Serving() == 1; }));
  std::atomic<int> end{-2};
  std::thread stopper([&] { end = running.Stop(); });
  Bytes abort;
  ASSERT_TRUE(peer.ReadPDU(abort, PeerWaitSeconds));
  EXPECT_EQ(abort[0], 0x07) << ToHex(abort);
  EXPECT_TRUE(peer.WaitClosed(PeerWaitSeconds));
  stopper.join();
  EXPECT_EQ(end, AcceptorStoppedAborting);
  EXPECT_TRUE(reports.Has("3: Stopping: 1 associations aborted"));
}

}  // namespace

}  // namespace dimsekit
