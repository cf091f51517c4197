// dimsekit send as the real binary: its usage errors, and each exit code
// against scripted peers: everything stored, a warning, one file refused
// (exit 1 and its failure line with status, meaning and comment), a class
// the peer does not take, nobody listening, a peer that goes away in the
// middle; files that are not DICOM are passed over with a note and missing
// paths end it with 4 after the rest was sent.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/dimsekit_cli/cli_peers.h"
#include "tests/dimsekit_cli/cli_table.h"
#include "tests/tool/output_text.h"

namespace dimsekit {

using namespace clitable;
using namespace clipeers;

namespace {

const std::string SeeSendHelp = "; see dimsekit send --help\n";

TEST(SendCommandLine, UsageErrors) {
  const Row rows[] = {
      {"help", {"send", "--help"}, 0,
       "C-STORE[\\s\\S]*Usage: dimsekit send \\[OPTIONS\\] HOST PORT PATH\\.\\.\\.[\\s\\S]*--propose[\\s\\S]*Exit codes:" + Anything,
       Nothing},
      {"no path", {"send", "127.0.0.1", "104"}, 2, Nothing, "dimsekit send: PATH is required" + SeeSendHelp},
      {"bad port", {"send", "127.0.0.1", "x", "a.dcm"}, 2, Nothing,
       "dimsekit send: PORT: a port is a number from 1 to 65535" + SeeSendHelp},
      {"unknown transfer syntax", {"send", "--propose", "ExplicitVRLittleEndian,Fancy", "127.0.0.1", "104", "a.dcm"}, 2,
       Nothing, "dimsekit send: unknown transfer syntax: Fancy\n"},
  };
  for (const Row& row : rows) Check(row);
}

class SendToPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("dimsekit-send");
    ::mkdir((dir_ + "/series").c_str(), 0755);
    for (int n = 1; n <= 3; ++n) ASSERT_TRUE(WriteSample(dir_ + "/series/" + std::to_string(n) + ".dcm", n));
    WriteFile(dir_ + "/series/notes.txt", "not an image\n");
    values_["{DIR}"] = dir_;
  }
  // Runs send of the series folder against a provider serving storage.
  CommandResult SendSeries(ScriptedStorage& storage, std::vector<std::string> options, int exitCode,
                           const std::string& out, const std::string& err, int endAfter = 0,
                           PDU_Service* (*make)() = nullptr, const std::string& morePaths = "") {
    LoopbackProvider provider([&](PDU_Service& pdu) { ServeStores(pdu, storage, endAfter); }, make);
    values_["{PORT}"] = provider.Port();
    Row row{"send", {"send"}, exitCode, out, err};
    row.Arguments.insert(row.Arguments.end(), options.begin(), options.end());
    for (const char* operand : {"127.0.0.1", "{PORT}", "{DIR}/series"}) row.Arguments.push_back(operand);
    if (!morePaths.empty()) row.Arguments.push_back(morePaths);
    return Check(row, values_);
  }
  std::string dir_;
  Values values_;
};

const std::string SkippedNote = "dimsekit send: skipped {DIR}/series/notes.txt: not a DICOM file\n";

TEST_F(SendToPeer, EveryFileStoredOnOneAssociation) {
  ScriptedStorage storage;
  SendSeries(storage, {}, 0, "sent 3 of 3, 0 failed; 1 skipped, not DICOM\n", SkippedNote);
  EXPECT_EQ(storage.Stores, 3);
}

TEST_F(SendToPeer, AWarningIsASuccessWithANote) {
  ScriptedStorage storage;
  storage.Answers[SampleUID(2)] = {0xB000, ""};
  SendSeries(storage, {}, 0, "sent 3 of 3, 0 failed; 1 skipped, not DICOM\n",
             SkippedNote + "dimsekit send: sent {DIR}/series/2.dcm with warning B000H \\(warning: coercion of data elements\\)\n");
}

TEST_F(SendToPeer, OneFileRefusedIsExitOneWithItsLine) {
  ScriptedStorage storage;
  storage.Answers[SampleUID(2)] = {0xA700, "write failed: No space left on device"};
  SendSeries(storage, {}, 1, "sent 2 of 3, 1 failed; 1 skipped, not DICOM\n",
             SkippedNote +
                 "dimsekit send: failed {DIR}/series/2.dcm: A700H \\(refused: out of resources\\): write failed: No space left on device\n");
  EXPECT_EQ(storage.Stores, 3) << "the files after the refused one are sent";
}

TEST_F(SendToPeer, QuietLeavesOnlyTheFailures) {
  ScriptedStorage storage;
  storage.Answers[SampleUID(3)] = {0xC000, ""};
  SendSeries(storage, {"-q"}, 1, Nothing, "dimsekit send: failed {DIR}/series/3.dcm: C000H \\(cannot understand\\)\n");
}

class NoCTStorage : public PDU_Service {
 public:
  int AcceptAbstractSyntax(AbstractSyntax&) override { return 0; }
};

TEST_F(SendToPeer, NoContextAcceptedIsNoAssociation) {
  ScriptedStorage storage;
  SendSeries(storage, {}, 3, "sent 0 of 3, 3 failed; 1 skipped, not DICOM\n",
             SkippedNote + "dimsekit send: 127\\.0\\.0\\.1 port [0-9]+ accepted none of the proposed presentation contexts\n",
             0, []() -> PDU_Service* { return new NoCTStorage; });
}

TEST_F(SendToPeer, APeerGoneInTheMiddleLeavesTheRestUnsent) {
  ScriptedStorage storage;
  SendSeries(storage, {}, 3, "sent 1 of 3, 2 failed; 1 skipped, not DICOM\n",
             SkippedNote +
                 "dimsekit send: failed {DIR}/series/2.dcm: the association ended before the answer came; 1 more not sent\n",
             1);
}

// A peer that takes the store and never answers: after the DIMSE time-out
// the file fails, the rest are not sent, and it is no association (3).
TEST_F(SendToPeer, APeerThatNeverAnswersTimesOut) {
  LoopbackProvider provider([](PDU_Service& pdu) {
    DICOMCommandObject command;
    DICOMDataObject dataSet;
    if (pdu.Read(&command)) pdu.Read(&dataSet);
    pdu.Read(&command);  // waits until the sender gives up
  });
  values_["{PORT}"] = provider.Port();
  Check({"silent", {"send", "--dimse-timeout", "1", "127.0.0.1", "{PORT}", "{DIR}/series"}, 3,
         "sent 0 of 3, 3 failed; 1 skipped, not DICOM\n",
         SkippedNote + "dimsekit send: failed {DIR}/series/1.dcm: no answer within 1 s; 2 more not sent\n"},
        values_);
}

TEST_F(SendToPeer, MissingPathsAreLocalFailuresAfterTheRestWasSent) {
  ScriptedStorage storage;
  SendSeries(storage, {}, 4, "sent 3 of 3, 0 failed; 1 skipped, not DICOM\n",
             "dimsekit send: cannot read {DIR}/none: No such file or directory\n" + SkippedNote, 0, nullptr,
             "{DIR}/none");
}

TEST(SendWithoutPeer, NobodyListening) {
  std::string dir = MakeTempDir("dimsekit-send");
  ASSERT_TRUE(WriteSample(dir + "/1.dcm", 1));
  const std::string port = std::to_string(FreePort());
  Check({"nobody listening", {"send", "127.0.0.1", port, dir}, 3, "sent 0 of 1, 1 failed\n",
         "dimsekit send: cannot reach 127\\.0\\.0\\.1 port " + port + ": Connection refused\n"});
}

}  // namespace

}  // namespace dimsekit
