// A thousand connections held open and silent do not keep the concurrent
// servers or the gateway from serving: fifty proper stores go through while
// they are held, and the held ones are closed after the request time-out.
#include <gtest/gtest.h>

#include "tests/stayup/stayup_support.h"

namespace dimsekit {

using namespace stayup;

namespace {

const int Held = 1000;
const int GoodStores = 50;

// Opens the idle connections to the program and waits until it has
// accepted them all (they hold its descriptors). They are opened a batch at
// a time, each once the last is accepted: a connection that finds the
// listen backlog full looks established to this end but is unknown to the
// program until it sends something, which a held connection never does.
void OpenAndWaitUntilAccepted(HeldConnections& held, Dicom& program) {
  const int batch = 50;
  const int before = robust::OpenDescriptors(program.Program.Pid());
  for (int opened = 0; opened < Held; opened += batch) {
    ASSERT_EQ(held.Open(program.Port, batch), static_cast<size_t>(opened + batch));
    for (int i = 0; i < 200 && robust::OpenDescriptors(program.Program.Pid()) < before + opened + batch; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(robust::OpenDescriptors(program.Program.Pid()), before + opened + batch)
        << "the held connections were not all accepted";
  }
}

// Stores through the program while the idle connections are held: every
// store is answered Success.
void ServeWhileHeld(Dicom& program) {
  const int port = program.Port;
  HeldConnections held;
  OpenAndWaitUntilAccepted(held, program);
  if (testing::Test::HasFatalFailure()) return;
  for (uint16_t n = 1; n <= GoodStores; ++n) ASSERT_TRUE(StoreOneImage(port, n)) << "store " << n;
  EXPECT_EQ(held.ClosedByServer(), 0) << "held connections closed before their time-out";
}

class StayUpIdleConnections : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(RaiseDescriptorLimit(8192)); }
};

TEST_F(StayUpIdleConnections, ServersServeWhileAThousandAreHeld) {
  for (const char* mode : {"-sc", "-ss"}) {
    SCOPED_TRACE(mode);
    Dicom server;
    ASSERT_TRUE(server.Start({mode}));
    ServeWhileHeld(server);
    EXPECT_TRUE(server.Program.Running());
  }
}

TEST_F(StayUpIdleConnections, GatewayRelaysWhileAThousandAreHeld) {
  Dicom remote;
  ASSERT_TRUE(remote.Start({"-sc"}));
  Dicom gateway;
  ASSERT_TRUE(gateway.StartGateway(remote.Port));
  ServeWhileHeld(gateway);
  EXPECT_TRUE(gateway.Program.Running());
}

// With a request time-out of five seconds, every held connection is closed
// by then, and the server serves on.
TEST_F(StayUpIdleConnections, HeldConnectionsAreClosedAfterTheRequestTimeOut) {
  Dicom server;
  ASSERT_TRUE(server.Start({"-sc"}, {"DIMSEKIT_REQUEST_SECONDS=5"}));
  HeldConnections held;
  OpenAndWaitUntilAccepted(held, server);
  ASSERT_FALSE(HasFatalFailure());
  for (int i = 0; i < 300 && held.ClosedByServer() < Held; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(held.ClosedByServer(), Held);
  EXPECT_TRUE(StoreOneImage(server.Port, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Occurrences(server.Program.Out(), "DICOM ERROR No A-ASSOCIATE-RQ within 5 seconds: connection closed"), Held);
}

}  // namespace

}  // namespace dimsekit
