// getscu, DCMTK's C-GET user, against this toolkit's study-root retrieve
// provider over an in-memory archive: the objects of one study come back
// to getscu on its own association, which asked for them with role
// selection, and nothing else does.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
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

}  // namespace dimsekit
