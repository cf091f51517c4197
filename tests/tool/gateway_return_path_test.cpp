// Mode b delivers each move's images to that move's destination: the return
// listener relays each association the archive opens to the destination of
// the move in progress, refuses a move to another destination while one is
// in progress, and takes return associations from the archive's host only.
// Two destinations on one machine are told apart by address: 127.0.0.1 and
// 127.0.0.2, both loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/tool/gateway_peer.h"
#include "tests/tool/gateway_return_peer.h"
#include "tests/tool/output_text.h"
#include <dimsekit/platform/socket_posix.h>

namespace dimsekit {

using namespace gatewaytest;
using namespace outputtext;

namespace {

// The archive's part in a move: reads the move, sends image (the return
// association, from 127.0.0.1) to the gateway's return listener once ready
// says so, then answers the move with the store's status as the move's.
void PlayMove(PDU_Service& service, const std::string& instance, const std::function<bool()>& ready) {
  Message move;
  if (!ReadMessage(service, move)) return;
  for (int i = 0; i < 200 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int stored = -1;
  for (int i = 0; i < 100 && !WaitForPort(ReturnListenPort, 0.1); ++i) {
  }
  Requester sub({CTImageClass}, "ARCHIVE", "GATEWAY");
  if (sub.Connect(ReturnListenPort)) {
    stored = Store(sub, Image(instance, "5555"), 1);
    sub.Close();
  }
  Send(service, UID(StudyRootMove),
       Response(0x0021, StudyRootMove, move.Command->GetUInt16(0x0000, 0x0110), stored == 0 ? 0x0000 : 0xA702, false));
  std::vector<Message> rest;
  ReadUntilReleased(service, rest);
}

class GatewayReturnPath : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ReturnPortsFree()) GTEST_SKIP() << "ports 1233/1234 are in use";
    if (!SecondLoopbackUsable()) GTEST_SKIP() << SecondLoopback << " is not a usable loopback address";
  }
  MachineLock returnPorts_{"gateway-return-ports"};
};

TEST_F(GatewayReturnPath, MovesOneAfterAnotherDeliverEachToItsOwnDestination) {
  std::vector<Delivery> deliveries;
  ScriptedRemote destinations(DeliveryRecorder(deliveries), ReturnRemotePort, 2);
  if (!destinations.Start()) GTEST_SKIP() << "port 1234 cannot be listened on";
  int moves = 0;
  ScriptedRemote archive(
      [&](PDU_Service& service) { PlayMove(service, "1.2.3.8." + std::to_string(++moves), [] { return true; }); }, 0,
      2);
  ASSERT_TRUE(archive.Start());
  GatewayProcess gateway;
  ASSERT_TRUE(gateway.Start(archive.Port(), "b"));

  EXPECT_EQ(Move(gateway.ListenPort, MoveDestination("A127.0.0.1"), 1), 0x0000);
  EXPECT_EQ(Move(gateway.ListenPort, MoveDestination(std::string("B") + SecondLoopback), 2), 0x0000);
  archive.Join();
  destinations.Join();
  gateway.Stop();

  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[0].Address, "127.0.0.1");
  EXPECT_EQ(deliveries[0].Instances, std::vector<std::string>{"1.2.3.8.1"});
  EXPECT_EQ(deliveries[1].Address, SecondLoopback);
  EXPECT_EQ(deliveries[1].Instances, std::vector<std::string>{"1.2.3.8.2"});
  EXPECT_EQ(Count(gateway.Program.Out(), "Start return connection"), 1u);
}

TEST_F(GatewayReturnPath, OverlappingMoveToAnotherDestinationIsRefusedAndNothingMisdelivered) {
  std::vector<Delivery> deliveries;
  ScriptedRemote destinations(DeliveryRecorder(deliveries), ReturnRemotePort, 1);
  if (!destinations.Start()) GTEST_SKIP() << "port 1234 cannot be listened on";
  std::atomic<bool> secondAnswered{false};
  std::atomic<int> movesAtArchive{0};
  // The first move's images are sent only once the second move was answered.
  ScriptedRemote archive(
      [&](PDU_Service& service) {
        ++movesAtArchive;
        PlayMove(service, "1.2.3.8.1", [&] { return secondAnswered.load(); });
      },
      0, 1);
  ASSERT_TRUE(archive.Start());
  GatewayProcess gateway;
  ASSERT_TRUE(gateway.Start(archive.Port(), "b"));

  int first = -1;
  std::thread firstMove([&] { first = Move(gateway.ListenPort, MoveDestination("A127.0.0.1"), 1); });
  // The second move starts once the first one is at the archive.
  for (int i = 0; i < 200 && movesAtArchive == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int second = Move(gateway.ListenPort, MoveDestination(std::string("B") + SecondLoopback), 2);
  secondAnswered = true;
  firstMove.join();
  archive.Join();
  destinations.Join();
  gateway.Stop();

  EXPECT_EQ(second, 0xA702);
  EXPECT_EQ(first, 0x0000);
  EXPECT_EQ(movesAtArchive, 1);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].Address, "127.0.0.1");
  EXPECT_EQ(deliveries[0].Instances, std::vector<std::string>{"1.2.3.8.1"});
  EXPECT_EQ(Count(gateway.Program.Err(), "Forwarding CMOVE-RQ 0\n"), 1u) << gateway.Program.Err();
}

TEST_F(GatewayReturnPath, ReturnAssociationFromAnotherHostIsRefused) {
  std::atomic<bool> probed{false};
  bool refused = false;
  ScriptedRemote archive(
      [&](PDU_Service& service) {
        // While the move is in progress a stranger knocks at the return listener.
        PlayMove(service, "1.2.3.8.9", [&] {
          if (probed) return true;
          for (int i = 0; i < 100 && !WaitForPort(ReturnListenPort, 0.1); ++i) {
          }
          int stranger = ConnectFrom(SecondLoopback, ReturnListenPort);
          if (stranger >= 0) {
            char byte;
            refused = PlatformWaitReadable(stranger, 10) > 0 && recv(stranger, &byte, 1, 0) <= 0;
            close(stranger);
          }
          probed = true;
          return true;
        });
      },
      0, 1);
  std::vector<Delivery> deliveries;
  ScriptedRemote destinations(DeliveryRecorder(deliveries), ReturnRemotePort, 1);
  if (!destinations.Start()) GTEST_SKIP() << "port 1234 cannot be listened on";
  ASSERT_TRUE(archive.Start());
  GatewayProcess gateway;
  ASSERT_TRUE(gateway.Start(archive.Port(), "b"));

  EXPECT_EQ(Move(gateway.ListenPort, MoveDestination("A127.0.0.1"), 1), 0x0000);
  archive.Join();
  destinations.Join();
  gateway.Stop();

  EXPECT_TRUE(refused) << "the return listener kept a connection from " << SecondLoopback;
  ASSERT_EQ(deliveries.size(), 1u) << "the archive's own return association was relayed";
  EXPECT_EQ(deliveries[0].Instances, std::vector<std::string>{"1.2.3.8.9"});
}

}  // namespace

}  // namespace dimsekit
