// dimsekit find as the real binary: its usage errors, and against the
// toolkit's own study-root query provider over a small in-memory archive:
// the matches as a table and as DICOM JSON, no match, a refused query,
// nobody listening.
#include <gtest/gtest.h>

#include <string>

#include "tests/dimse/test_providers.h"
#include "tests/dimsekit_cli/cli_table.h"
#include "tests/tool/output_text.h"

namespace dimsekit {

using namespace clitable;

namespace {

// Runs dimsekit find first with arguments it must reject, then against a provider that serves four
// in-memory images. The fixture fills the archive before each test, and its Find helper starts a
// provider, appends the test's options to a fixed STUDY query and passes the result to Check. A
// test that wants a different archive must therefore change it before calling Find. The last test
// has no provider and expects the connection to be refused.
const std::string SeeFindHelp = "; see dimsekit find --help\n";

TEST(FindCommandLine, UsageErrors) {
  // Two kinds of message appear here. Errors about the options themselves end with the pointer to
  // the help, while those about what a level or key means, such as an unknown keyword or text for
  // a number, end without it. The level is given as patient in lower case and reported as PATIENT.
  const clitable::Row rows[] = {
      {"help", {"find", "--help"}, 0,
       "C-FIND[\\s\\S]*Usage: dimsekit find \\[OPTIONS\\] HOST PORT[\\s\\S]*-L,--level[\\s\\S]*-k,--key[\\s\\S]*--json" + Anything,
       Nothing},
      {"no level", {"find", "127.0.0.1", "104", "-k", "PatientID"}, 2, Nothing,
       "dimsekit find: --level is required" + SeeFindHelp},
      {"unknown level", {"find", "127.0.0.1", "104", "-L", "FRAME"}, 2, Nothing,
       "dimsekit find: --level: FRAME not in \\{[A-Z,]+\\}" + SeeFindHelp},
      {"patient level under study root", {"find", "127.0.0.1", "104", "-L", "patient"}, 2, Nothing,
       "dimsekit find: -L PATIENT is a level of the Patient Root model only: add -P\n"},
      {"both models", {"find", "-P", "-S", "127.0.0.1", "104", "-L", "STUDY"}, 2, Nothing,
       "dimsekit find: --patient-root excludes --study-root" + SeeFindHelp},
      {"unknown keyword", {"find", "127.0.0.1", "104", "-L", "STUDY", "-k", "PatientNom=X"}, 2, Nothing,
       "dimsekit find: unknown key PatientNom: neither a keyword of the dictionary nor a tag like \\(0010,0010\\)\n"},
      {"level as a key", {"find", "127.0.0.1", "104", "-L", "STUDY", "-k", "QueryRetrieveLevel=SERIES"}, 2, Nothing,
       "dimsekit find: the level is given by -L, not as a key\n"},
      {"number key with text", {"find", "127.0.0.1", "104", "-L", "IMAGE", "-k", "Rows=many"}, 2, Nothing,
       "dimsekit find: key Rows takes a number, not many\n"},
      {"worklist with a level", {"find", "--worklist", "127.0.0.1", "104", "-L", "STUDY"}, 2, Nothing,
       "dimsekit find: --worklist excludes --level" + SeeFindHelp},
      {"a key in a key that is no sequence", {"find", "--worklist", "127.0.0.1", "104", "-k", "PatientID.Modality"}, 2,
       Nothing, "dimsekit find: key PatientID is not a sequence: it holds no key Modality\n"},
  };
  for (const clitable::Row& row : rows) Check(row);
}

// Holds the archive that the provider reads while the program runs, so the tests share one data
// set but never each other's changes.
class FindInArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    archive_.Images = {MakeImage(CTStorageUID, "1.2.3.1", "P1", "1.2.9.1", "20240101"),
                       MakeImage(CTStorageUID, "1.2.3.2", "P1", "1.2.9.1", "20240101"),
                       MakeImage(CTStorageUID, "1.2.3.3", "P1", "1.2.9.2", "20240305"),
                       MakeImage(CTStorageUID, "1.2.3.4", "P22", "1.2.9.3", "20230707")};
  }
  CommandResult Find(std::vector<std::string> options, int exitCode, const std::string& out, const std::string& err) {
    // The provider lives only for this call and reads archive_ through the captured this pointer,
    // so the archive must be complete by now.
    LoopbackProvider provider([this](PDU_Service& pdu) { archive_.Serve(pdu); });
    clitable::Row row{"find", {"find", "127.0.0.1", provider.Port(), "-L", "STUDY"}, exitCode, out, err};
    // Appended after the fixed part, so the tests pass only their keys and output options.
    row.Arguments.insert(row.Arguments.end(), options.begin(), options.end());
    return Check(row);
  }
  MemoryArchive archive_;
};

TEST_F(FindInArchive, MatchesAsAnAlignedTableInTheOrderOfTheKeys) {
  // Columns follow the order of the -k options, and a key given as a tag is headed by its keyword.
  // Each column is as wide as its longest entry plus two spaces: PatientID has 9 letters, so P1 is
  // followed by 9 spaces.
  Find({"-k", "PatientID=P1", "-k", "(0020,000d)", "-k", "StudyDate"}, 0,
       "PatientID  StudyInstanceUID  StudyDate\n"
       "P1         1\\.2\\.9\\.1           20240101\n"
       "P1         1\\.2\\.9\\.2           20240305\n"
       "\\(2 matches\\)\n",
       Nothing);
}

TEST_F(FindInArchive, NoMatchIsASuccess) {
  // The heading and the count are printed even with no rows, and the exit code stays 0.
  Find({"-k", "PatientID=NOBODY", "-k", "StudyInstanceUID"}, 0, "PatientID  StudyInstanceUID\n\\(0 matches\\)\n",
       Nothing);
}

TEST_F(FindInArchive, MatchesAsDICOMJSON) {
  // The query level, 00080052, comes back although no -k names it. Study ID has no value here, so
  // its entry holds only the vr and no Value member.
  Find({"--json", "-k", "PatientID=P22", "-k", "00200010"}, 0,
       "\\[\n  \\{\n"
       "    \"00080052\": \\{\n      \"vr\": \"CS\",\n      \"Value\": \\[\"STUDY\"\\]\n    \\},\n"
       "    \"00100020\": \\{\n      \"vr\": \"LO\",\n      \"Value\": \\[\"P22\"\\]\n    \\},\n"
       "    \"00200010\": \\{\n      \"vr\": \"SH\"\n    \\}\n"
       "  \\}\n\\]\n",
       Nothing);
}

TEST_F(FindInArchive, ARefusedQueryIsExitOne) {
  // Makes the provider refuse the query. The heading and a count of 0 still go to standard output,
  // while the failure goes to standard error with exit code 1.
  archive_.Find.Accept = 0;
  Find({"-k", "PatientID"}, 1, "PatientID\n\\(0 matches\\)\n",
       "dimsekit find: the query failed: C011H \\(unable to process\\)\n");
}

TEST(FindWithoutPeer, NobodyListening) {
  // The query is valid, so the code 3 comes from the connection and not from the arguments.
  const std::string port = std::to_string(FreePort());
  Check({"nobody", {"find", "127.0.0.1", port, "-L", "STUDY"}, 3, Nothing,
         "dimsekit find: cannot reach 127\\.0\\.0\\.1 port " + port + ": Connection refused\n"});
}

}  // namespace

}  // namespace dimsekit
