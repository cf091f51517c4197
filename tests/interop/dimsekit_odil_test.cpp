// The dimsekit program against python3-odil in both roles: odil's echo and
// store users into dimsekit receive (also through dimsekit relay), and
// dimsekit echo, send, find and move
// against an odil provider (tests/interop/odil/dimsekit_cli_peer.py) that
// keeps what it is sent, answers queries from an archive folder and moves
// into dimsekit receive. Skipped when the system's Python has no odil.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/dimsekit_cli/cli_table.h"
#include "tests/tool/output_text.h"
#include "tests/tool/store_folder.h"

namespace dimsekit {

using clitable::RunDimsekit;
using storefolder::Load;
using storefolder::Text;

namespace {

// Runs the dimsekit command line program and a Python peer built on odil as separate processes on
// loopback and checks exit codes, printed text and stored files. The plain tests start a receiver,
// optionally put a relay before it, and let the peer act as client. The fixture tests turn this
// round: Run starts the peer as a server over two temporary folders, runs one dimsekit command
// against it and waits for the server to end. The move test needs both, with the receiver
// listening before the command runs.
const std::string Python = "/usr/bin/python3";
const std::string Peer = DIMSEKIT_SOURCE_DIR "/tests/interop/odil/dimsekit_cli_peer.py";
const std::string CT = std::string(TEST_DATA_DIR) + "/ct_implicit.dcm";
const std::string CTExplicit = std::string(TEST_DATA_DIR) + "/ct_explicit_little.dcm";

// GTEST_SKIP returns from the function it is expanded in, so this belongs directly in a test body;
// in a helper it would leave only the helper and the test would go on.
#define REQUIRE_ODIL()                                                               \
  if (RunProgram({Python, "-c", "import odil"}, 30).ExitCode != 0)                   \
  GTEST_SKIP() << "python3-odil is not installed for " << Python

// Through the error code, a folder that cannot be opened gives an empty list instead of an
// exception, so the count checks report it. The order is unspecified: callers use the count, or
// the sole entry after asserting there is one.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) names.push_back(entry.path().string());
  return names;
}

// A dimsekit receive on a free port.
struct Receive {
  std::string Folder = MakeTempDir("dimsekit-odil-in");
  int Port = FreePort();
  BackgroundProgram Program;
  bool Start() {
    // The port is waited for only if the process started. Clients must not run before this returns
    // true, or their connection could be refused.
    return Program.Start({DIMSEKIT_CLI_BINARY, "receive", std::to_string(Port), "-o", Folder}) && WaitForPort(Port, 10);
  }
};

TEST(DimsekitOdil, OdilEchoesAndStoresIntoReceive) {
  REQUIRE_ODIL();
  Receive receive;
  ASSERT_TRUE(receive.Start());
  CommandResult echo = RunProgram({Python, "-B", Peer, "echo", "127.0.0.1", std::to_string(receive.Port)}, 60);
  EXPECT_EQ(echo.ExitCode, 0) << echo.Out << echo.Err;
  CommandResult store = RunProgram({Python, "-B", Peer, "store", "127.0.0.1", std::to_string(receive.Port), CT}, 60);
  EXPECT_EQ(store.ExitCode, 0) << store.Out << store.Err;
  // The folder and the printed output are examined only after the receiver has stopped.
  receive.Program.Stop();
  std::vector<std::string> kept = Names(receive.Folder);
  ASSERT_EQ(kept.size(), 1u) << receive.Program.Err();
  // (0008,0018) is the SOP Instance UID, which identifies the object whatever name the file was
  // given.
  EXPECT_EQ(Text(Load(kept[0]).get(), 0x0008, 0x0018), Text(Load(CT).get(), 0x0008, 0x0018));
  // (0002,0016) in the file meta group is the source application entity title, so the sender's
  // title must reach the file as well as the printed line.
  EXPECT_EQ(Text(Load(kept[0]).get(), 0x0002, 0x0016), "ODIL");
  EXPECT_NE(receive.Program.Out().find(" from ODIL: CTImageStorage, "), std::string::npos) << receive.Program.Out();
}

// odil's users through dimsekit relay into dimsekit receive.
TEST(DimsekitOdil, OdilThroughRelayIntoReceive) {
  REQUIRE_ODIL();
  Receive receive;
  ASSERT_TRUE(receive.Start());
  const int relayPort = FreePort();
  BackgroundProgram relay;
  ASSERT_TRUE(relay.Start({DIMSEKIT_CLI_BINARY, "relay", std::to_string(relayPort), "127.0.0.1", std::to_string(receive.Port)}));
  ASSERT_TRUE(WaitForPort(relayPort, 10));
  CommandResult echo = RunProgram({Python, "-B", Peer, "echo", "127.0.0.1", std::to_string(relayPort)}, 60);
  EXPECT_EQ(echo.ExitCode, 0) << echo.Out << echo.Err;
  CommandResult store = RunProgram({Python, "-B", Peer, "store", "127.0.0.1", std::to_string(relayPort), CT, CTExplicit}, 60);
  EXPECT_EQ(store.ExitCode, 0) << store.Out << store.Err;
  relay.Stop();
  receive.Program.Stop();
  // Two objects went in, so two files must come out; samples sharing one output name would leave a
  // single file.
  EXPECT_EQ(Names(receive.Folder).size(), 2u) << receive.Program.Err() << relay.Err();
}

// One association of the odil provider, for one dimsekit run.
class DimsekitOdilProvider : public ::testing::Test {
 protected:
  // This runs before the test body, so the folders are made even when the test then skips. The
  // archive holds exactly one object, which the expected "1 match" and "1 completed" rest on.
  void SetUp() override {
    archive_ = MakeTempDir("dimsekit-odil-archive");
    received_ = MakeTempDir("dimsekit-odil-received");
    std::filesystem::copy_file(CTExplicit, archive_ + "/ct.dcm");
  }
  // Runs dimsekit with arguments, {PORT} standing for the provider's port.
  CommandResult Run(std::vector<std::string> arguments, int destinationPort = 1) {
    const int port = FreePort();
    for (std::string& argument : arguments)
      if (argument == "{PORT}") argument = std::to_string(port);
    BackgroundProgram provider;
    // EXPECT is used because the ASSERT macros need a function returning void, and this one
    // returns the result.
    EXPECT_TRUE(provider.Start({Python, "-B", Peer, "serve", std::to_string(port), archive_, received_,
                                std::to_string(destinationPort)}));
    EXPECT_TRUE(WaitForPort(port, 20)) << provider.Out() << provider.Err();
    CommandResult result = RunDimsekit(arguments);
    // The provider is expected to end by itself once its association is released, so its exit code
    // is read only after this wait, and every further command needs its own Run.
    EXPECT_TRUE(provider.Wait(20)) << "the odil provider did not see a release";
    EXPECT_EQ(provider.ExitCode(), 0) << provider.Out() << provider.Err();
    return result;
  }
  std::string archive_, received_;
};

TEST_F(DimsekitOdilProvider, Echo) {
  REQUIRE_ODIL();
  CommandResult echo = Run({"echo", "-c", "2", "127.0.0.1", "{PORT}"});
  EXPECT_EQ(echo.ExitCode, 0) << echo.Err;
  EXPECT_NE(echo.Out.find("2 of 2 echoes answered success"), std::string::npos) << echo.Out;
}

TEST_F(DimsekitOdilProvider, SendArrivesWhole) {
  REQUIRE_ODIL();
  CommandResult sent = Run({"send", "127.0.0.1", "{PORT}", CT});
  EXPECT_EQ(sent.ExitCode, 0) << sent.Err;
  EXPECT_EQ(sent.Out, "sent 1 of 1, 0 failed\n");
  std::vector<std::string> kept = Names(received_);
  ASSERT_EQ(kept.size(), 1u);
  std::unique_ptr<DICOMDataObject> original = Load(CT), arrived = Load(kept[0]);
  ASSERT_TRUE(arrived);
  // The SOP Instance UID and the SOP Class UID.
  for (uint16_t element : {0x0018, 0x0016})
    EXPECT_EQ(Text(arrived.get(), 0x0008, element), Text(original.get(), 0x0008, element));
  EXPECT_EQ(Text(arrived.get(), 0x0010, 0x0010), Text(original.get(), 0x0010, 0x0010));
  VR* pixels = arrived->GetVR(0x7FE0, 0x0010);
  VR* sentPixels = original->GetVR(0x7FE0, 0x0010);
  ASSERT_TRUE(pixels && sentPixels);
  // Building the strings from pointer and length keeps zero bytes in the comparison and makes a
  // difference in length fail too.
  EXPECT_EQ(std::string(static_cast<char*>(pixels->Data), pixels->Length),
            std::string(static_cast<char*>(sentPixels->Data), sentPixels->Length));
}

TEST_F(DimsekitOdilProvider, FindListsTheArchive) {
  REQUIRE_ODIL();
  const std::string study = Text(Load(CTExplicit).get(), 0x0020, 0x000D);
  CommandResult found = Run({"find", "127.0.0.1", "{PORT}", "-L", "STUDY", "-k", "PatientID", "-k", "StudyInstanceUID"});
  EXPECT_EQ(found.ExitCode, 0) << found.Err;
  // The first column is as wide as its heading plus two spaces: 9 + 2 = 11 characters, hence five
  // spaces after the six of DK0001.
  EXPECT_EQ(found.Out, "PatientID  StudyInstanceUID\nDK0001     " + study + "\n(1 match)\n");
}

TEST_F(DimsekitOdilProvider, MoveIntoReceive) {
  REQUIRE_ODIL();
  Receive receive;
  ASSERT_TRUE(receive.Start());
  const std::string study = Text(Load(CTExplicit).get(), 0x0020, 0x000D);
  // The receiver's port goes to the provider as the destination port, since the provider, not
  // dimsekit, opens the connection that delivers the object.
  CommandResult moved = Run({"move", "127.0.0.1", "{PORT}", "-aem", "STORE", "-L", "STUDY", "-k", "StudyInstanceUID=" + study},
                            receive.Port);
  EXPECT_EQ(moved.ExitCode, 0) << moved.Err;
  EXPECT_EQ(moved.Out,
            "pending: 1 completed, 0 failed, 0 warning, 0 remaining\n"
            "move to STORE: success (0000H): 1 completed, 0 failed, 0 warning\n");
  receive.Program.Stop();
  EXPECT_EQ(Names(receive.Folder).size(), 1u) << receive.Program.Out() << receive.Program.Err();
}

}  // namespace

}  // namespace dimsekit
