// The checked_acceptor example against DCMTK's echoscu and storescu: each
// request is accepted or refused as the configuration file says, and DCMTK
// reports the rejection reason the acceptor sent.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace dimsekit {

namespace {

const std::string Acceptor = std::string(DIMSEKIT_BUILD_DIR) + "/examples/checked_acceptor";
const char* const CTImageSample = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";

struct Case {
  const char* Name;
  const char* Configuration;
  std::vector<std::string> Client;  // program and options; host and port are added
  bool Accepted;
  const char* Reported;             // text DCMTK prints for the refusal, or null
};

class CheckedAcceptorDCMTK : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveProgram("echoscu") || !HaveProgram("storescu")) GTEST_SKIP() << "DCMTK is not installed";
    if (ReadFile(Acceptor).empty()) GTEST_SKIP() << "examples/checked_acceptor was not built";
  }
  std::string directory_ = MakeTempDir("checked-dcmtk");
};

TEST_F(CheckedAcceptorDCMTK, PeersAreTakenOrRefusedAsConfigured) {
  const std::string ct = ReadFile(CTImageSample).empty() ? "" : CTImageSample;
  const std::vector<Case> cases = {
      {"listed calling title", "scu ECHOSCU RemoteAE\n", {"echoscu", "-aet", "ECHOSCU"}, true, nullptr},
      {"unlisted calling title", "scu ECHOSCU RemoteAE\n", {"echoscu", "-aet", "STRANGER"}, false,
       "Calling AE Title Not Recognized"},
      {"listed called title", "me CHECKED LocalAE\n", {"echoscu", "-aec", "CHECKED"}, true, nullptr},
      {"called title with other case", "me CHECKED LocalAE\n", {"echoscu", "-aec", "checked"}, false,
       "Called AE Title Not Recognized"},
      {"echo without verification listed", "ct 1.2.840.10008.5.1.4.1.1.2 sop\n", {"echoscu"}, false, nullptr},
      {"only explicit little endian allowed, implicit proposed", "ele 1.2.840.10008.1.2.1 transfer\n",
       {"echoscu", "-pts", "1"}, false, "No Acceptable Presentation Contexts"},
      {"only explicit little endian allowed and proposed", "ele 1.2.840.10008.1.2.1 transfer\n",
       {"echoscu", "-pts", "2"}, true, nullptr},
      {"missing configuration file refuses everyone", nullptr, {"echoscu"}, false,
       "Calling AE Title Not Recognized"},
  };
  std::vector<Case> all = cases;
  if (!ct.empty()) {
    all.push_back({"CT listed", "ct 1.2.840.10008.5.1.4.1.1.2 abstract\n", {"storescu", ct}, true, nullptr});
    all.push_back({"only MR listed", "mr 1.2.840.10008.5.1.4.1.1.4 abstract\n", {"storescu", ct}, false, nullptr});
  }
  for (const Case& c : all) {
    SCOPED_TRACE(c.Name);
    std::string path = directory_ + "/acceptor.cfg";
    if (c.Configuration) {
      ASSERT_TRUE(WriteFile(path, c.Configuration));
    } else {
      path = directory_ + "/missing.cfg";
    }
    int port = FreePort();
    BackgroundProgram acceptor;
    ASSERT_TRUE(acceptor.Start({Acceptor, std::to_string(port), path, "1"}));
    ASSERT_TRUE(WaitForPort(port, 10));

    std::vector<std::string> command = c.Client;
    // The file goes last for storescu; host and port come before it.
    std::string file;
    if (command[0] == "storescu") {
      file = command.back();
      command.pop_back();
    }
    command.push_back("127.0.0.1");
    command.push_back(std::to_string(port));
    if (!file.empty()) command.push_back(file);
    CommandResult result = RunProgram(command, 60);
    EXPECT_EQ(result.ExitCode == 0, c.Accepted) << result.Out << result.Err;
    if (c.Reported) {
      EXPECT_NE((result.Out + result.Err).find(c.Reported), std::string::npos) << result.Out << result.Err;
    }
    EXPECT_TRUE(acceptor.Wait(20)) << "the acceptor serves one association";
  }
}

// The acceptor reads its file afresh for each association: while the file
// is a directory or holds a line that is no entry, echoscu is refused even
// with the listed titles; once the file is good the same peer is served.
TEST_F(CheckedAcceptorDCMTK, ABadConfigurationRefusesEveryoneUntilAGoodOneIsWritten) {
  struct Round {
    const char* Name;
    const char* Configuration;  // null: the path is a directory
    const char* Called;
    bool Accepted;
    const char* Reported;
  };
  const std::string tooLong = "scu ECHOSCU RemoteAE\nme " + std::string(64, 'C') + " LocalAE\n";
  const std::vector<Round> rounds = {
      {"a directory for the file", nullptr, "CHECKED", false, "Calling AE Title Not Recognized"},
      {"a misspelt keyword", "scu ECHOSCU RemoteAE\nme CHECKED LocalEA\n", "CHECKED", false,
       "Calling AE Title Not Recognized"},
      {"a value of 64 characters", tooLong.c_str(), "CHECKED", false, "Calling AE Title Not Recognized"},
      {"a last entry without a line end restricts", "scu ECHOSCU RemoteAE\nme CHECKED LocalAE", "OTHER", false,
       "Called AE Title Not Recognized"},
      {"a good file and a good peer", "scu ECHOSCU RemoteAE\nme CHECKED LocalAE", "CHECKED", true, nullptr},
  };
  const std::string path = directory_ + "/acceptor.cfg";
  int port = FreePort();
  BackgroundProgram acceptor;
  ASSERT_TRUE(acceptor.Start({Acceptor, std::to_string(port), path, std::to_string(rounds.size())}));
  ASSERT_TRUE(WaitForPort(port, 10));
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.Name);
    if (round.Configuration) {
      ASSERT_TRUE(WriteFile(path, round.Configuration));
    } else {
      ASSERT_EQ(0, ::mkdir(path.c_str(), 0700));
    }
    CommandResult result = RunProgram(
        {"echoscu", "-aet", "ECHOSCU", "-aec", round.Called, "127.0.0.1", std::to_string(port)}, 60);
    EXPECT_EQ(result.ExitCode == 0, round.Accepted) << result.Out << result.Err;
    if (round.Reported) {
      EXPECT_NE((result.Out + result.Err).find(round.Reported), std::string::npos) << result.Out << result.Err;
    }
    if (!round.Configuration) {
      ASSERT_EQ(0, ::rmdir(path.c_str()));
    }
  }
  EXPECT_TRUE(acceptor.Wait(20)) << "the acceptor serves one association per round";
  // The acceptor said why, naming the file and the bad line.
  const std::string said = acceptor.Out() + acceptor.Err();
  EXPECT_NE(said.find("Cannot read association configuration file '" + path + "'; every association is refused"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("Cannot use association configuration file '" + path +
                      "' at line 2: unknown keyword 'LocalEA'; every association is refused"),
            std::string::npos)
      << said;
}

}  // namespace

}  // namespace dimsekit
