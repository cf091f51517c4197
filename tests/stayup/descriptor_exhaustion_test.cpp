// Out of descriptors: the servers and the gateway run with a limit of 64
// open files while a hundred connections are opened and held. Accepting
// fails for lack of descriptors; they back off and accept again instead of
// ending, say so once, and serve a proper peer once the held ones close.
#include <gtest/gtest.h>

#include "tests/stayup/stayup_support.h"

namespace dimsekit {

using namespace stayup;

namespace {

const int Held = 100;

// arguments of dicom, run under "ulimit -n 64"; the port is appended.
bool StartWithFewDescriptors(Dicom& program, const std::string& arguments) {
  const std::string command = "ulimit -n 64 && exec " + std::string(DICOM_BINARY) + " " + arguments;
  return program.Program.Start({"/bin/sh", "-c", command}, DIMSEKIT_BUILD_DIR) && WaitForPort(program.Port, 20);
}

void SurviveAndServe(Dicom& program) {
  {
    HeldConnections held;
    ASSERT_EQ(held.Open(program.Port, Held), static_cast<size_t>(Held));
    // Until the program has taken all the descriptors it may.
    for (int i = 0; i < 100 && program.Program.Out().find("out of descriptors") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(program.Program.Out().find("DICOM ERROR accept: out of descriptors or memory, trying again every 100 ms\n"),
              std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(program.Program.Running()) << "it ended out of descriptors";
  }
  // The held connections are closed: the next peer is served.
  EXPECT_TRUE(StoreOneImage(program.Port, 1));
  EXPECT_TRUE(program.Program.Running());
}

TEST(StayUpDescriptors, ServersSurviveAndServeOnceDescriptorsAreFree) {
  for (const char* mode : {"-sc", "-ss"}) {
    SCOPED_TRACE(mode);
    Dicom server;
    ASSERT_TRUE(StartWithFewDescriptors(server, std::string(mode) + " " + std::to_string(server.Port)));
    SurviveAndServe(server);
  }
}

TEST(StayUpDescriptors, GatewaySurvivesAndRelaysOnceDescriptorsAreFree) {
  Dicom remote;
  ASSERT_TRUE(remote.Start({"-sc"}));
  Dicom gateway;
  ASSERT_TRUE(StartWithFewDescriptors(gateway, "-fe " + std::to_string(gateway.Port) + " 127.0.0.1 " +
                                                   std::to_string(remote.Port)));
  SurviveAndServe(gateway);
}

}  // namespace

}  // namespace dimsekit
