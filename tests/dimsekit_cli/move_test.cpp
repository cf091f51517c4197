// dimsekit move as the real binary: its usage errors, and against the
// toolkit's own study-root retrieve provider over a small in-memory
// archive moving into dimsekit receive: the counts as they come, a
// destination the archive does not know, a sub-operation that failed (and
// the instance the final response lists),
// nobody listening.
#include <gtest/gtest.h>

#include <string>

#include "tests/dimse/test_providers.h"
#include "tests/dimsekit_cli/cli_table.h"
#include "tests/tool/output_text.h"

namespace dimsekit {

using namespace clitable;

namespace {

// Runs dimsekit move first with arguments it must reject, then with three parties: the move
// program, an in-process archive provider, and a dimsekit receive process as the destination. The
// fixture starts the receiver and registers its port under the title STORE before a test begins.
// The Move helper then asks the archive to send one study there, and the archive opens its own
// connection to the receiver. Progress is read from the move program, arrival from the receiver's
// output.
const std::string SeeMoveHelp = "; see dimsekit move --help\n";

TEST(MoveCommandLine, UsageErrors) {
  // The destination is set with -aem in one row but the message names it --dest: both are
  // spellings of one option.
  const clitable::Row rows[] = {
      {"help", {"move", "--help"}, 0,
       "C-MOVE[\\s\\S]*Usage: dimsekit move \\[OPTIONS\\] HOST PORT[\\s\\S]*--dest,--aem[\\s\\S]*-L,--level" + Anything,
       Nothing},
      {"no destination", {"move", "127.0.0.1", "104", "-L", "STUDY"}, 2, Nothing,
       "dimsekit move: --dest is required" + SeeMoveHelp},
      {"destination of 17 characters", {"move", "127.0.0.1", "104", "-L", "STUDY", "-aem", "ABCDEFGHIJKLMNOPQ"}, 2,
       Nothing, "dimsekit move: --dest: an AE title has 1 to 16 characters" + SeeMoveHelp},
  };
  for (const clitable::Row& row : rows) Check(row);
}

// Keeps the receiver running for the length of a test, since the objects travel from the archive
// to it and not through the move program.
class MoveFromArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two images are in the study that Move asks for; the third is in another and must stay out of
    // the counts.
    archive_.Images = {MakeImage(CTStorageUID, "1.2.3.1", "P1", "1.2.9.1"),
                       MakeImage(CTStorageUID, "1.2.3.2", "P1", "1.2.9.1"),
                       MakeImage(CTStorageUID, "1.2.3.3", "P2", "1.2.9.2")};
    folder_ = MakeTempDir("dimsekit-move");
    receivePort_ = std::to_string(FreePort());
    ASSERT_TRUE(receiver_.Start({DIMSEKIT_CLI_BINARY, "receive", receivePort_, "-o", folder_}));
    // The process needs time to open its port. Without this wait the first sub-operation could
    // find nobody listening and be counted as failed. A failed assertion here also keeps the test
    // body from running.
    ASSERT_TRUE(WaitForPort(std::stoi(receivePort_)));
    // The archive knows destinations only by this table, from title to port; a title not in it is
    // unknown.
    archive_.Move.Ports["STORE"] = receivePort_;
  }
  CommandResult Move(std::vector<std::string> options, int exitCode, const std::string& out, const std::string& err) {
    // Separate from the receiver: this port takes the move request, while receivePort_ takes the
    // objects.
    LoopbackProvider provider([this](PDU_Service& pdu) { archive_.Serve(pdu); });
    clitable::Row row{"move", {"move", "127.0.0.1", provider.Port(), "-L", "STUDY", "-k", "StudyInstanceUID=1.2.9.1"},
                      exitCode, out, err};
    row.Arguments.insert(row.Arguments.end(), options.begin(), options.end());
    return Check(row);
  }
  MemoryArchive archive_;
  std::string folder_, receivePort_;
  BackgroundProgram receiver_;
};

TEST_F(MoveFromArchive, CountsAsTheyComeAndTheObjectsArrive) {
  Move({"-aem", "STORE"}, 0,
       "pending: 1 completed, 0 failed, 0 warning, 1 remaining\n"
       "pending: 2 completed, 0 failed, 0 warning, 0 remaining\n"
       "move to STORE: success \\(0000H\\): 2 completed, 0 failed, 0 warning\n",
       Nothing);
  // Stopped before its output is read, so that the count covers what it wrote up to its end.
  receiver_.Stop();
  EXPECT_EQ(outputtext::Count(receiver_.Out(), "kept 1.2.3."), 2u) << receiver_.Out();
}

TEST_F(MoveFromArchive, AnUnknownDestinationIsExitOne) {
  // ELSEWHERE has no entry in the port table, so the move is refused before any sub-operation:
  // there is no pending line, and the counts stay at 0.
  Move({"--dest", "ELSEWHERE"}, 1, Nothing,
       "dimsekit move: the move to ELSEWHERE failed: A801H \\(refused: move destination unknown\\); 0 completed, 0 failed, 0 warning\n");
}

TEST_F(MoveFromArchive, AFailedSubOperationIsExitOneUnderAWarning) {
  archive_.Move.RefusedFetches = {1};
  // The final status B000H is a warning and goes to standard output, yet the exit code is 1
  // because an object did not arrive. Standard error names the instance and then gives the number
  // of failures.
  Move({"-aem", "STORE"}, 1,
       "pending: 1 completed, 0 failed, 0 warning, 1 remaining\n"
       "pending: 1 completed, 1 failed, 0 warning, 0 remaining\n"
       "move to STORE: warning: sub-operations complete, one or more failures or warnings \\(B000H\\): 1 completed, 1 failed, 0 warning\n",
       "dimsekit move: failed instance 1.2.3.2\n"
       "dimsekit move: 1 sub-operation of the move to STORE failed\n");
}

TEST(MoveWithoutPeer, NobodyListening) {
  // The refused connection is the one to the archive, so no receiver is needed and STORE is never
  // looked up.
  const std::string port = std::to_string(FreePort());
  Check({"nobody", {"move", "127.0.0.1", port, "-aem", "STORE", "-L", "STUDY"}, 3, Nothing,
         "dimsekit move: cannot reach 127\\.0\\.0\\.1 port " + port + ": Connection refused\n"});
}

}  // namespace

}  // namespace dimsekit
