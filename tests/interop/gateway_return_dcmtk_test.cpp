// Mode b between DCMTK's movescu and dcmqrscp: the archive sends each move's
// images to the gateway's return listener, which delivers them to the
// destination of that move (127.0.0.1 or 127.0.0.2, told apart by the
// address the delivery was made to). A move to another destination while
// one is in progress is refused and nothing is misdelivered.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/tool/gateway_peer.h"
#include "tests/tool/gateway_return_peer.h"

namespace dimsekit {

using namespace gatewaytest;

namespace {

const std::string CTFile = TEST_DATA_DIR "/ct_implicit.dcm";

bool HaveDCMTK() {
  for (const char* program : {"storescu", "movescu", "dcmqrscp", "dcmodify"})
    if (!HaveProgram(program)) return false;
  return true;
}

// The instance of study number n, and its study.
std::string InstanceOf(int n) { return "1.2.826.0.1.3680043.9.7780." + std::to_string(n); }
std::string StudyOf(int n) { return "1.2.826.0.1.3680043.9.7781." + std::to_string(n); }

class GatewayReturnDCMTK : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveDCMTK()) GTEST_SKIP() << "DCMTK is not installed";
    if (!ReturnPortsFree()) GTEST_SKIP() << "ports 1233/1234 are in use";
    if (!SecondLoopbackUsable()) GTEST_SKIP() << SecondLoopback << " is not a usable loopback address";
    ASSERT_TRUE(StartArchive());
    for (int n = 1; n <= 2; ++n) ASSERT_TRUE(StoreStudy(n)) << n;
    ASSERT_TRUE(gateway_.Start(archivePort_, "b"));
  }

  // dcmqrscp, which knows the gateway's return listener as GATEWAY.
  bool StartArchive() {
    std::string database = work_ + "/db";
    if (RunProgram({"mkdir", "-p", database}).ExitCode != 0) return false;
    archivePort_ = FreePort();
    std::string configuration = work_ + "/dcmqrscp.cfg";
    if (!WriteFile(configuration, "NetworkTCPPort = " + std::to_string(archivePort_) +
                                      "\nMaxPDUSize = 16384\nMaxAssociations = 16\n"
                                      "HostTable BEGIN\ngateway = (GATEWAY, 127.0.0.1, " +
                                      std::to_string(ReturnListenPort) +
                                      ")\nHostTable END\nVendorTable BEGIN\nVendorTable END\n"
                                      "AETable BEGIN\nARCHIVE " +
                                      database + " RW (100, 1024mb) ANY\nAETable END\n"))
      return false;
    return archive_.Start({"dcmqrscp", "-v", "-c", configuration, std::to_string(archivePort_)}) &&
           WaitForPort(archivePort_, 10);
  }

  // One image of study n, stored in the archive directly.
  bool StoreStudy(int n) {
    std::string path = work_ + "/study" + std::to_string(n) + ".dcm";
    if (!WriteFile(path, ReadFile(CTFile))) return false;
    if (RunProgram({"dcmodify", "-nb", "-m", "(0008,0018)=" + InstanceOf(n), "-m", "(0020,000d)=" + StudyOf(n), path})
            .ExitCode != 0)
      return false;
    return RunProgram({"storescu", "-aet", "LOADER", "-aec", "ARCHIVE", "127.0.0.1", std::to_string(archivePort_), path},
                      60)
               .ExitCode == 0;
  }

  // movescu through the gateway: study n to the title destination.
  CommandResult MoveStudy(int n, const std::string& destination) {
    return RunProgram({"movescu", "-v", "-S", "-aet", "SCU", "-aec", "ARCHIVE", "-aem", destination, "-k",
                       "QueryRetrieveLevel=STUDY", "-k", "StudyInstanceUID=" + StudyOf(n), "127.0.0.1",
                       std::to_string(gateway_.ListenPort)},
                      60);
  }

  MachineLock returnPorts_{"gateway-return-ports"};
  std::string work_ = MakeTempDir("gateway-return");
  BackgroundProgram archive_;
  int archivePort_ = 0;
  GatewayProcess gateway_;
};

TEST_F(GatewayReturnDCMTK, MovesOneAfterAnotherDeliverEachStudyToItsOwnDestination) {
  std::vector<Delivery> deliveries;
  ScriptedRemote destinations(DeliveryRecorder(deliveries), ReturnRemotePort, 2);
  if (!destinations.Start()) GTEST_SKIP() << "port 1234 cannot be listened on";

  CommandResult first = MoveStudy(1, "A127.0.0.1");
  CommandResult second = MoveStudy(2, std::string("B") + SecondLoopback);
  destinations.Join();
  gateway_.Stop();

  EXPECT_EQ(first.ExitCode, 0) << first.Out << first.Err << archive_.Err();
  EXPECT_EQ(second.ExitCode, 0) << second.Out << second.Err;
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[0].Address, "127.0.0.1");
  EXPECT_EQ(deliveries[0].Instances, std::vector<std::string>{InstanceOf(1)});
  EXPECT_EQ(deliveries[1].Address, SecondLoopback);
  EXPECT_EQ(deliveries[1].Instances, std::vector<std::string>{InstanceOf(2)});
}

TEST_F(GatewayReturnDCMTK, OverlappingMoveToAnotherDestinationIsRefusedAndNothingMisdelivered) {
  // The first destination answers only once the second move was answered,
  // so the first move is in progress all the while.
  std::atomic<bool> secondAnswered{false};
  std::vector<Delivery> deliveries;
  ScriptedRemote destinations(DeliveryRecorder(deliveries,
                                               [&] {
                                                 for (int i = 0; i < 400 && !secondAnswered; ++i)
                                                   std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                               }),
                              ReturnRemotePort, 1);
  if (!destinations.Start()) GTEST_SKIP() << "port 1234 cannot be listened on";

  CommandResult first;
  std::thread firstMove([&] { first = MoveStudy(1, "A127.0.0.1"); });
  // The second move goes once the first one's images are on their way.
  for (int i = 0; i < 400 && destinations.Accepted() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  CommandResult second = MoveStudy(2, std::string("B") + SecondLoopback);
  secondAnswered = true;
  firstMove.join();
  destinations.Join();
  gateway_.Stop();

  EXPECT_EQ(first.ExitCode, 0) << first.Out << first.Err;
  std::string log = second.Out + second.Err;
  EXPECT_NE(log.find("Final Move Response (Refused: OutOfResourcesSubOperations)"), std::string::npos) << log;
  // The gateway answered it (A702H) without forwarding it to the archive.
  EXPECT_NE(gateway_.Program.Err().find("Forwarding CMOVE-RQ 0\n"), std::string::npos) << gateway_.Program.Err();
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].Address, "127.0.0.1");
  EXPECT_EQ(deliveries[0].Instances, std::vector<std::string>{InstanceOf(1)});
}

}  // namespace

}  // namespace dimsekit
