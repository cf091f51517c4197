// getscu, DCMTK's C-GET user, against this toolkit's study-root retrieve
// provider over an in-memory archive: the objects of one study come back
// to getscu on its own association, which asked for them with role
// selection, and nothing else does; a failed one makes the end a warning
// with an identifier.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "tests/dimse/test_providers.h"
#include "tests/support/linkless_codec.h"
#include "tests/support/process.h"

namespace dimsekit {

// getscu against the toolkit's own study-root retrieve provider, over an
// in-memory archive: the objects of one study come back to getscu.
TEST(GetscuAgainstDimsekit, TheProviderSendsTheStudyBackOnTheSameAssociation) {
  if (!HaveProgram("getscu")) GTEST_SKIP() << "getscu is not installed";
  MemoryArchive archive;
  archive.Images = {MakeImage(CTStorageUID, "1.2.3.1", "P1", "1.2.9.1"), MakeImage(CTStorageUID, "1.2.3.2", "P1", "1.2.9.1"),
                    MakeImage(CTStorageUID, "1.2.3.3", "P2", "1.2.9.2")};
  const std::string folder = MakeTempDir("getscu-kept");
  LoopbackProvider provider([&](PDU_Service& pdu) { archive.Serve(pdu); });
  CommandResult getscu = RunProgram({"getscu", "-S", "-aec", "ARCHIVE", "-k", "QueryRetrieveLevel=STUDY", "-k",
                                     "StudyInstanceUID=1.2.9.1", "-od", folder, "127.0.0.1", provider.Port()},
                                    60);
  provider.Finish();
  EXPECT_EQ(getscu.ExitCode, 0) << getscu.Out << getscu.Err;
  std::set<std::string> instances;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    LinklessCodec codec;
    std::unique_ptr<DICOMDataObject> kept(codec.LoadDICOMFile(entry.path().c_str()));
    if (kept) instances.insert(TextOf(kept.get(), 0x0008, 0x0018));
  }
  EXPECT_EQ(instances, (std::set<std::string>{"1.2.3.1", "1.2.3.2"}));
  EXPECT_EQ(archive.Unanswered, 0);
  std::filesystem::remove_all(folder);
}

// One of the study's two objects cannot be fetched: getscu keeps the other
// and sees the warning announce its identifier (the failed-instance list).
// getscu does not read that identifier: its release then meets the data
// set's P-DATA and it aborts, still ending with 0.
TEST(GetscuAgainstDimsekit, TheFinalWarningAnnouncesTheFailedInstanceList) {
  if (!HaveProgram("getscu")) GTEST_SKIP() << "getscu is not installed";
  MemoryArchive archive;
  archive.Images = {MakeImage(CTStorageUID, "1.2.3.1", "P1", "1.2.9.1"), MakeImage(CTStorageUID, "1.2.3.2", "P1", "1.2.9.1")};
  archive.Move.RefusedFetches = {1};
  const std::string folder = MakeTempDir("getscu-failed");
  LoopbackProvider provider([&](PDU_Service& pdu) { archive.Serve(pdu); });
  CommandResult getscu = RunProgram({"getscu", "-d", "-S", "-aec", "ARCHIVE", "-k", "QueryRetrieveLevel=STUDY", "-k",
                                     "StudyInstanceUID=1.2.9.1", "-od", folder, "127.0.0.1", provider.Port()},
                                    60);
  provider.Finish();
  const std::string log = getscu.Out + getscu.Err;
  EXPECT_EQ(getscu.ExitCode, 0) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("Failed Suboperations\\s*: 1\\s*D: Warning Suboperations\\s*: 0\\s*"
                                                "D: Data Set\\s*: present\\s*D: DIMSE Status\\s*: 0xb000")))
      << log;
  EXPECT_TRUE(std::filesystem::exists(folder + "/CT.1.2.3.1")) << log;
  EXPECT_FALSE(std::filesystem::exists(folder + "/CT.1.2.3.2")) << log;
  std::filesystem::remove_all(folder);
}

}  // namespace dimsekit
