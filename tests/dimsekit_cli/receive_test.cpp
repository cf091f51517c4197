// dimsekit receive as the real binary: its usage errors and local
// failures, and what it does for a sender: one line per kept object, echo
// answered, a title it is not called by refused, a store it cannot keep
// answered with its failure (exit 1 at the end), senders served at once and
// a clean stop, the transfer syntaxes it accepts and send proposes, and
// 1,000 small files sent by dimsekit send kept on one association.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/dimsekit_cli/cli_peers.h"
#include "tests/dimsekit_cli/cli_table.h"
#include "tests/support/loopback_peer.h"
#include "tests/tool/output_text.h"

namespace dimsekit {

using namespace clitable;
using namespace clipeers;

namespace {

const std::string SeeReceiveHelp = "; see dimsekit receive --help\n";

int FilesIn(const std::string& folder) {
  int count = 0;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    closedir(dir);
  }
  return count;
}

// A receive running in the background on a free port.
class Receiver {
 public:
  Receiver(const std::string& folder, std::vector<std::string> options = {},
           const std::vector<std::string>& environment = {})
      : port_(std::to_string(FreePort())) {
    std::vector<std::string> command = {DIMSEKIT_CLI_BINARY, "receive", port_, "-o", folder};
    command.insert(command.end(), options.begin(), options.end());
    started_ = program_.Start(command, "", environment) && WaitForPort(std::stoi(port_));
  }
  bool Started() const { return started_; }
  const std::string& Port() const { return port_; }
  BackgroundProgram& Program() { return program_; }

 private:
  std::string port_;
  BackgroundProgram program_;
  bool started_ = false;
};

TEST(ReceiveCommandLine, UsageErrorsAndLocalFailures) {
  std::string dir = MakeTempDir("dimsekit-receive");
  WriteFile(dir + "/plain", "a file, not a folder\n");
  LoopbackPeer busy;
  const std::string busyPort = std::to_string(busy.Listen());
  const Row rows[] = {
      {"help", {"receive", "--help"}, 0,
       "storage provider[\\s\\S]*Usage: dimsekit receive \\[OPTIONS\\] PORT[\\s\\S]*-o,--output[\\s\\S]*--accept[\\s\\S]*Exit codes:" + Anything,
       Nothing},
      {"no folder", {"receive", "11112"}, 2, Nothing, "dimsekit receive: --output is required" + SeeReceiveHelp},
      {"no port", {"receive", "-o", dir}, 2, Nothing, "dimsekit receive: PORT is required" + SeeReceiveHelp},
      {"port 0", {"receive", "0", "-o", dir}, 2, Nothing,
       "dimsekit receive: PORT: a port is a number from 1 to 65535" + SeeReceiveHelp},
      {"unknown transfer syntax", {"receive", "11112", "-o", dir, "--accept", "Fancy"}, 2, Nothing,
       "dimsekit receive: unknown transfer syntax: Fancy\n"},
      {"folder that is a file", {"receive", "11112", "-o", dir + "/plain/in"}, 4, Nothing,
       "dimsekit receive: cannot use folder " + Literal(dir) + "/plain/in: Not a directory\n"},
      {"port in use", {"receive", busyPort, "-o", dir}, 4, Nothing,
       "dimsekit receive: cannot listen on port " + busyPort + ": Address already in use\n"},
  };
  for (const Row& row : rows) Check(row);
}

TEST(ReceiveFromSender, KeepsEachObjectWithALineAndAnswersEcho) {
  std::string dir = MakeTempDir("dimsekit-receive");
  ASSERT_TRUE(WriteSample(dir + "/1.dcm", 1));
  Receiver receiver(dir + "/in", {"--associations", "2"});
  ASSERT_TRUE(receiver.Started());
  Check({"send", {"send", "-aet", "MODALITY", "127.0.0.1", receiver.Port(), dir + "/1.dcm"}, 0, "sent 1 of 1, 0 failed\n",
         Nothing});
  Check({"echo", {"echo", "127.0.0.1", receiver.Port()}, 0, "echo from " + Anything, Nothing});
  ASSERT_TRUE(receiver.Program().Wait(20));
  EXPECT_EQ(receiver.Program().ExitCode(), 0);
  EXPECT_TRUE(std::regex_match(receiver.Program().Out(),
                               std::regex("kept " + Literal(SampleUID(1)) +
                                          " from MODALITY: CTImageStorage, [0-9]+ bytes, ExplicitVRLittleEndian\n")))
      << receiver.Program().Out();
  EXPECT_EQ(receiver.Program().Err(), "");
  EXPECT_EQ(FilesIn(dir + "/in"), 1);
}

TEST(ReceiveFromSender, RefusesATitleItIsNotCalledBy) {
  std::string dir = MakeTempDir("dimsekit-receive");
  Receiver receiver(dir, {"--aet", "ARCHIVE", "--associations", "1"});
  ASSERT_TRUE(receiver.Started());
  Check({"other title", {"echo", "-aec", "OTHER", "127.0.0.1", receiver.Port()}, 3, Nothing,
         "dimsekit echo: association to 127\\.0\\.0\\.1 port [0-9]+ rejected permanently by the called application: "
         "called AE title not recognized\n"});
  Check({"its title", {"echo", "-aec", "ARCHIVE", "127.0.0.1", receiver.Port()}, 0, "echo from " + Anything, Nothing});
  ASSERT_TRUE(receiver.Program().Wait(20));
  EXPECT_EQ(receiver.Program().ExitCode(), 0);
}

// The folder goes after receive started: the write fails, the store is
// answered 0110H with the reason, and receive ends with 1.
TEST(ReceiveFromSender, AStoreItCannotKeepIsAnsweredAsAFailure) {
  std::string dir = MakeTempDir("dimsekit-receive");
  ASSERT_TRUE(WriteSample(dir + "/1.dcm", 1));
  Receiver receiver(dir + "/in", {"--associations", "1"});
  ASSERT_TRUE(receiver.Started());
  ASSERT_EQ(::rmdir((dir + "/in").c_str()), 0);
  Check({"send", {"send", "127.0.0.1", receiver.Port(), dir + "/1.dcm"}, 1, "sent 0 of 1, 1 failed\n",
         "dimsekit send: failed " + Literal(dir) + "/1\\.dcm: 0110H \\(processing failure\\): [a-z ]+ failed: No such file or directory\n"});
  ASSERT_TRUE(receiver.Program().Wait(20));
  EXPECT_EQ(receiver.Program().ExitCode(), 1);
  EXPECT_EQ(receiver.Program().Out(), "");
  EXPECT_TRUE(std::regex_match(receiver.Program().Err(),
                               std::regex("dimsekit receive: not kept " + Literal(SampleUID(1)) +
                                          " from DIMSEKIT: 0110H \\(processing failure\\): [a-z ]+ failed: No such file or directory\n")))
      << receiver.Program().Err();
}

// Six senders at once, each on its own association: receive serves them
// side by side, keeps every file, and SIGTERM then ends it cleanly with 0.
TEST(ReceiveFromSender, ServesSendersAtOnceAndStopsCleanly) {
  const int Senders = 6, FilesEach = 20;
  std::string dir = MakeTempDir("dimsekit-at-once");
  Receiver receiver(dir + "/in");
  ASSERT_TRUE(receiver.Started());
  std::vector<std::unique_ptr<BackgroundProgram>> senders;
  for (int s = 0; s < Senders; ++s) {
    std::string out = dir + "/out" + std::to_string(s);
    ::mkdir(out.c_str(), 0755);
    for (int n = 1; n <= FilesEach; ++n)
      ASSERT_TRUE(WriteSample(out + "/" + std::to_string(n) + ".dcm", s * FilesEach + n));
    senders.emplace_back(new BackgroundProgram);
    ASSERT_TRUE(senders.back()->Start({DIMSEKIT_CLI_BINARY, "send", "127.0.0.1", receiver.Port(), out}));
  }
  for (auto& sender : senders) {
    ASSERT_TRUE(sender->Wait(120));
    EXPECT_EQ(sender->ExitCode(), 0) << sender->Err();
    EXPECT_EQ(sender->Out(), "sent 20 of 20, 0 failed\n");
  }
  receiver.Program().Stop();
  EXPECT_EQ(receiver.Program().ExitCode(), 0) << receiver.Program().Err();
  EXPECT_EQ(FilesIn(dir + "/in"), Senders * FilesEach);
}

// An association held open does not keep the next sender waiting; with
// --max-associations 1 the next is refused for now, 2/3/2.
TEST(ReceiveFromSender, AnAssociationHeldOpenLeavesRoomForTheNextUpToTheLimit) {
  std::string dir = MakeTempDir("dimsekit-held");
  ASSERT_TRUE(WriteSample(dir + "/1.dcm", 1));
  Receiver receiver(dir + "/in");
  ASSERT_TRUE(receiver.Started());
  PDU_Service held;
  ASSERT_TRUE(ConnectUser(held, receiver.Port().c_str(), {VerificationUID}));
  Check({"send meanwhile", {"send", "127.0.0.1", receiver.Port(), dir + "/1.dcm"}, 0, "sent 1 of 1, 0 failed\n", Nothing});
  held.Close();

  Receiver limited(dir + "/limited", {"--max-associations", "1"});
  ASSERT_TRUE(limited.Started());
  PDU_Service holding;
  ASSERT_TRUE(ConnectUser(holding, limited.Port().c_str(), {VerificationUID}));
  Check({"over the limit", {"echo", "127.0.0.1", limited.Port()}, 3, Nothing,
         "dimsekit echo: association to 127\\.0\\.0\\.1 port [0-9]+ rejected for now by its network service: "
         "local limit exceeded\n"});
  holding.Close();
}

// --bind listens on one address: here the IPv6 loopback, which echo reaches
// by its literal, bracketed or not; an address of no interface of this
// machine ends receive before it listens.
TEST(ReceiveFromSender, ListensOnTheAddressItIsBoundTo) {
  Check({"no such address", {"receive", "11112", "-o", MakeTempDir("dimsekit-bind"), "--bind", "192.0.2.1"}, 4, Nothing,
         "dimsekit receive: cannot listen on 192\\.0\\.2\\.1 port 11112: Cannot assign requested address\n"});
  std::string dir = MakeTempDir("dimsekit-bind");
  Receiver receiver(dir, {"--bind", "::1", "--associations", "2"});
  if (!receiver.Started()) GTEST_SKIP() << "no IPv6 loopback here: " << receiver.Program().Err();
  for (const char* host : {"::1", "[::1]"})
    Check({host, {"echo", host, receiver.Port()}, 0,
           "echo from \\[::1\\] port [0-9]+: success \\(0000H\\), " + Milliseconds + "\n", Nothing});
  Check({"not on IPv4", {"echo", "127.0.0.1", receiver.Port()}, 3, Nothing, "dimsekit echo: cannot reach " + Anything});
  ASSERT_TRUE(receiver.Program().Wait(20));
  EXPECT_EQ(receiver.Program().ExitCode(), 0);
}

// The CT sample in three native syntaxes on one association: each file
// goes, and is kept, in the syntax it is in, not in the first native one
// that was accepted.
TEST(ReceiveFromSender, EachFileArrivesInItsOwnSyntax) {
  std::string dir = MakeTempDir("dimsekit-own-syntax");
  ::mkdir((dir + "/out").c_str(), 0755);
  const char* syntaxes[] = {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2"};
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(WriteSample(dir + "/out/" + std::to_string(n) + ".dcm", n, syntaxes[n - 1]));
  Receiver receiver(dir + "/in", {"--associations", "1"});
  ASSERT_TRUE(receiver.Started());
  Check({"send", {"send", "127.0.0.1", receiver.Port(), dir + "/out"}, 0, "sent 3 of 3, 0 failed\n", Nothing});
  ASSERT_TRUE(receiver.Program().Wait(20));
  const std::string log = receiver.Program().Out();
  for (const char* keyword : {", ImplicitVRLittleEndian\n", ", ExplicitVRLittleEndian\n", ", ExplicitVRBigEndian\n"})
    EXPECT_EQ(outputtext::Count(log, keyword), 1u) << keyword << " in\n" << log;
}

// A stop while an association is still open: with no grace period left
// (DIMSEKIT_GRACE_SECONDS, a test setting) it is aborted, and receive says
// so and ends with 3.
TEST(ReceiveFromSender, AStopThatAbortsAnAssociationIsExitThree) {
  Receiver receiver(MakeTempDir("dimsekit-abort"), {}, {"DIMSEKIT_GRACE_SECONDS=0"});
  ASSERT_TRUE(receiver.Started());
  PDU_Service held;
  ASSERT_TRUE(ConnectUser(held, receiver.Port().c_str(), {VerificationUID}));
  receiver.Program().Stop();
  EXPECT_EQ(receiver.Program().ExitCode(), 3);
  EXPECT_EQ(receiver.Program().Err(), "dimsekit receive: stopped: associations still running were aborted\n");
}

// --accept narrows what receive takes, and send's proposal of a file's
// own syntax then the native ones finds the accepted one: an explicit
// file arrives in implicit VR. --propose makes send offer only what it names.
TEST(ReceiveFromSender, AcceptAndProposeChooseTheSyntax) {
  std::string dir = MakeTempDir("dimsekit-syntaxes");
  ASSERT_TRUE(WriteSample(dir + "/1.dcm", 1));
  {
    Receiver receiver(dir + "/implicit", {"--accept", "implicit-vr-little-endian", "--associations", "1"});
    ASSERT_TRUE(receiver.Started());
    Check({"send", {"send", "127.0.0.1", receiver.Port(), dir + "/1.dcm"}, 0, "sent 1 of 1, 0 failed\n", Nothing});
    ASSERT_TRUE(receiver.Program().Wait(20));
    EXPECT_NE(receiver.Program().Out().find(", ImplicitVRLittleEndian\n"), std::string::npos) << receiver.Program().Out();
  }
  {
    Receiver receiver(dir + "/big", {"--associations", "1"});
    ASSERT_TRUE(receiver.Started());
    Check({"propose", {"send", "--propose", "ExplicitVRBigEndian", "127.0.0.1", receiver.Port(), dir + "/1.dcm"}, 0,
           "sent 1 of 1, 0 failed\n", Nothing});
    ASSERT_TRUE(receiver.Program().Wait(20));
    EXPECT_NE(receiver.Program().Out().find(", ExplicitVRBigEndian\n"), std::string::npos) << receiver.Program().Out();
  }
  {
    Receiver receiver(dir + "/refused", {"--accept", "ExplicitVRBigEndian"});
    ASSERT_TRUE(receiver.Started());
    Check({"nothing in common", {"send", "--propose", "1.2.840.10008.1.2", "127.0.0.1", receiver.Port(), dir + "/1.dcm"},
           3, "sent 0 of 1, 1 failed\n",
           "dimsekit send: 127\\.0\\.0\\.1 port [0-9]+ accepted none of the proposed presentation contexts\n"});
  }
}

TEST(ReceiveFromSender, AThousandSmallFilesOnOneAssociation) {
  const int Files = 1000;
  std::string dir = MakeTempDir("dimsekit-thousand");
  ::mkdir((dir + "/out").c_str(), 0755);
  for (int n = 1; n <= Files; ++n) ASSERT_TRUE(WriteSample(dir + "/out/" + std::to_string(n) + ".dcm", n));
  // One association served, then receive ends: every file came on it.
  Receiver receiver(dir + "/in", {"--associations", "1"});
  ASSERT_TRUE(receiver.Started());
  CommandResult sent = RunDimsekit({"send", "127.0.0.1", receiver.Port(), dir + "/out"}, 240);
  EXPECT_EQ(sent.ExitCode, 0) << sent.Err;
  EXPECT_EQ(sent.Out, "sent 1000 of 1000, 0 failed\n");
  EXPECT_EQ(sent.Err, "");
  ASSERT_TRUE(receiver.Program().Wait(60));
  EXPECT_EQ(receiver.Program().ExitCode(), 0);
  EXPECT_EQ(outputtext::Count(receiver.Program().Out(), "\nkept ") + 1, static_cast<size_t>(Files));
  EXPECT_EQ(FilesIn(dir + "/in"), Files);
}

}  // namespace

}  // namespace dimsekit
