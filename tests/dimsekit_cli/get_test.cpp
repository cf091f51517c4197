// dimsekit get as the real binary: its usage errors, and against the
// toolkit's own study-root retrieve provider over a small in-memory
// archive, which sends the objects back on the same association: each
// kept in the folder as it comes, the counts, a class the get does not
// take, nobody listening.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/dimse/test_providers.h"
#include "tests/dimsekit_cli/cli_table.h"
#include "tests/tool/output_text.h"

namespace dimsekit {

using namespace clitable;

namespace {

// Runs dimsekit get first with arguments it must reject, then against a provider that returns
// stored images over the same association. The fixture gives each test a fresh archive and a
// temporary folder; its Get helper asks for one study, and Kept then counts the files that reached
// the folder. Output and folder are checked separately, so a line claiming an object was kept is
// backed by a file. The last test finds no provider at all.
const std::string SeeGetHelp = "; see dimsekit get --help\n";

TEST(GetCommandLine, UsageErrors) {
  // The storage class must be a registry keyword or a UID: CTStorage is neither, whereas
  // CTImageStorage is the keyword the program prints for the same kind of image further down.
  const clitable::Row rows[] = {
      {"help", {"get", "--help"}, 0,
       "C-GET[\\s\\S]*Usage: dimsekit get \\[OPTIONS\\] HOST PORT[\\s\\S]*-L,--level[\\s\\S]*-o,--output[\\s\\S]*--class" +
           Anything,
       Nothing},
      {"no folder", {"get", "127.0.0.1", "104", "-L", "STUDY"}, 2, Nothing, "dimsekit get: --output is required" + SeeGetHelp},
      {"no level", {"get", "127.0.0.1", "104", "-o", "x"}, 2, Nothing, "dimsekit get: --level is required" + SeeGetHelp},
      {"unknown class", {"get", "127.0.0.1", "104", "-L", "STUDY", "-o", "x", "--class", "CTStorage"}, 2, Nothing,
       "dimsekit get: unknown storage class CTStorage: neither a keyword of the registry nor a UID\n"},
  };
  for (const clitable::Row& row : rows) Check(row);
}

// Owns the archive and the output folder for one test, so file counts start from zero each time.
class GetFromArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    // The third image belongs to another study. It must not be fetched, so a query that ignored
    // the study key would show up as 3 objects instead of 2.
    archive_.Images = {MakeImage(CTStorageUID, "1.2.3.1", "P1", "1.2.9.1"),
                       MakeImage(CTStorageUID, "1.2.3.2", "P1", "1.2.9.1"),
                       MakeImage(CTStorageUID, "1.2.3.3", "P2", "1.2.9.2")};
    folder_ = MakeTempDir("dimsekit-get");
  }
  // Runs after a failed assertion too, so the folder does not stay behind.
  void TearDown() override { std::filesystem::remove_all(folder_); }
  CommandResult Get(std::vector<std::string> options, int exitCode, const std::string& out, const std::string& err) {
    // Started anew for each call and stopped when Get returns; the port it was given goes into the
    // command below.
    LoopbackProvider provider([this](PDU_Service& pdu) { archive_.Serve(pdu); });
    clitable::Row row{"get",
                      {"get", "127.0.0.1", provider.Port(), "-L", "STUDY", "-k", "StudyInstanceUID=1.2.9.1", "-o", folder_},
                      exitCode, out, err};
    row.Arguments.insert(row.Arguments.end(), options.begin(), options.end());
    return Check(row);
  }
  size_t Kept() const {
    size_t n = 0;
    // Adds 1 for a regular file and 0 for anything else. Subfolders are not entered, so objects
    // are counted only when they lie directly in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) n += entry.is_regular_file();
    return n;
  }
  MemoryArchive archive_;
  std::string folder_;
};

TEST_F(GetFromArchive, EachObjectIsKeptAsItComesWithTheCounts) {
  // The order of the lines is part of the test: each object is reported as kept before the count
  // that includes it. Completed and remaining add up to the 2 images of the study in both pending
  // lines.
  Get({}, 0,
      "kept 1\\.2\\.3\\.1: CTImageStorage, [0-9]+ bytes, ImplicitVRLittleEndian\n"
      "pending: 1 completed, 0 failed, 0 warning, 1 remaining\n"
      "kept 1\\.2\\.3\\.2: CTImageStorage, [0-9]+ bytes, ImplicitVRLittleEndian\n"
      "pending: 2 completed, 0 failed, 0 warning, 0 remaining\n"
      "get: success \\(0000H\\): 2 completed, 0 failed, 0 warning\n",
      Nothing);
  EXPECT_EQ(Kept(), 2u);
  // The file is named by the instance UID alone, with no extension.
  EXPECT_TRUE(std::filesystem::exists(folder_ + "/1.2.3.2"));
}

TEST_F(GetFromArchive, AClassTheGetDoesNotTakeFailsEverySubOperation) {
  // The archive holds only CT images, so naming just the MR class leaves no way to send them. Both
  // sub-operations fail, the counts go from 1 to 2 failed, and the final status makes the exit
  // code 1, with each instance listed on standard error.
  Get({"--class", "MRImageStorage"}, 1,
      "pending: 0 completed, 1 failed, 0 warning, 1 remaining\n"
      "pending: 0 completed, 2 failed, 0 warning, 0 remaining\n",
      "dimsekit get: the get failed: A702H \\(refused: out of resources, unable to perform sub-operations\\); "
      "0 completed, 2 failed, 0 warning\n"
      "dimsekit get: failed instance 1.2.3.1\n"
      "dimsekit get: failed instance 1.2.3.2\n");
  // A failed sub-operation must not leave an empty or partial file.
  EXPECT_EQ(Kept(), 0u);
}

TEST(GetWithoutPeer, NobodyListening) {
  const std::string port = std::to_string(FreePort());
  // The command requires an output folder, so one is needed even though nothing will arrive.
  const std::string folder = MakeTempDir("dimsekit-get");
  Check({"nobody", {"get", "127.0.0.1", port, "-L", "STUDY", "-o", folder}, 3, Nothing,
         "dimsekit get: cannot reach 127\\.0\\.0\\.1 port " + port + ": Connection refused\n"});
  std::filesystem::remove_all(folder);
}

}  // namespace

}  // namespace dimsekit
