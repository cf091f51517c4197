// This toolkit's query and retrieve users against DCMTK's dcmqrscp: the
// test configures a small archive, fills it with storescu, queries it at
// study level and moves a study to a storage provider of this toolkit.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <set>

#include "tests/dimse/test_providers.h"
#include "tests/interop/dcmqrscp_archive.h"
#include "tests/interop/dimse_samples.h"

namespace dimsekit {

namespace {

// A UI element of a file, as dcmdump prints it.
std::string UIDOf(const std::string& file, const char* tag) {
  // The tag is put into the expression as it stands and must be in lower case, as dcmdump prints
  // it: "0020,000d". The result is "" when the element is absent or has no value. match points
  // into dump.Out, so dump has to stay a named variable.
  CommandResult dump = RunProgram({"dcmdump", "+P", tag, file}, 30);
  std::smatch match;
  std::regex value("\\(" + std::string(tag) + "\\) UI \\[([0-9.]+)\\]");
  return std::regex_search(dump.Out, match, value) ? match[1].str() : "";
}
std::string StudyOf(const std::string& file) { return UIDOf(file, "0020,000d"); }
std::string InstanceOf(const std::string& file) { return UIDOf(file, "0008,0018"); }

// Counts the responses to a query by their status: FF00H is pending, any other value counts as
// final. A call without a response counts as neither.
class Results : public StudyRootQuery {
 public:
  int Pending = 0, Final = 0;
  int QueryResponse(DICOMCommandObject* response, DICOMDataObject*) override {
    if (!response) return 1;
    (response->GetUInt16(0x0000, 0x0900) == 0xFF00 ? Pending : Final)++;
    return 1;
  }
};

// Each response overwrites the one before, so after Write the fields hold the values of the last.
// LastStatus starts at FFFFH so that a move without any response cannot pass for success, 0000H.
class Progress : public StudyRootRetrieve {
 public:
  uint16_t LastStatus = 0xFFFF, LastCompleted = 0, LastFailed = 0;
  int RetrieveResponse(DICOMCommandObject* response, DICOMDataObject*) override {
    if (!response) return 1;
    LastStatus = response->GetUInt16(0x0000, 0x0900);
    // (0000,1021) is the number of completed sub-operations and (0000,1022) the number of failed
    // ones.
    LastCompleted = response->GetUInt16(0x0000, 0x1021);
    LastFailed = response->GetUInt16(0x0000, 0x1022);
    return 1;
  }
};

TEST(DIMSEUsers, QueryAndRetrieveFromDcmqrscp) {
  for (const char* program : {"dcmqrscp", "storescu", "dcmdump"})
    if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
  std::vector<std::string> files = DIMSESampleFiles();
  if (files.empty()) GTEST_SKIP() << "no sample files";
  std::set<std::string> studies;
  for (const std::string& file : files) studies.insert(StudyOf(file));
  // UIDOf gives "" for a file whose study it cannot read; such an entry would spoil the comparison
  // with the archive's answer.
  ASSERT_EQ(studies.count(""), 0u);

  // The move destination: this toolkit's storage provider.
  EchoStoreProvider destination;
  // The destination comes before the archive because its port is written into dcmqrscp's
  // configuration at the start.
  LoopbackProvider destinationLoop([&](PDU_Service& pdu) { destination.Serve(pdu); });

  DcmqrscpArchive archive;
  ASSERT_TRUE(archive.Start({{"OURSTORE", destinationLoop.Port()}})) << archive.Program.Err();
  const int archivePort = archive.Port;

  std::vector<std::string> store = {"storescu", "-aec", "ARCHIVE", LoopbackHost, std::to_string(archivePort)};
  store.insert(store.end(), files.begin(), files.end());
  CommandResult filled = RunProgram(store, 60);
  ASSERT_EQ(filled.ExitCode, 0) << filled.Out << filled.Err << archive.Program.Err();

  PDU_Service user;
  // Query and retrieve share one association, so both contexts are proposed together.
  ASSERT_TRUE(ConnectUser(user, std::to_string(archivePort).c_str(), {StudyRootQueryUID, StudyRootRetrieveUID},
                          "OURUSER", "ARCHIVE"))
      << "refused or no context accepted";

  // Every study comes back.
  Results query;
  Array<DICOMDataObject*> results;
  auto identifier = std::make_unique<DICOMDataObject>();
  identifier->SetString(0x0008, 0x0052, "STUDY", TypeCS, 1);
  // An empty Study Instance UID matches every study and asks for its value in each result.
  identifier->Push(new VR(0x0020, 0x000D, 0, 0));
  EXPECT_EQ(query.Write(&user, identifier.get(), &results), 1);
  std::set<std::string> found;
  for (uint32_t i = 0; i < results.GetSize(); ++i) {
    std::unique_ptr<DICOMDataObject> result(results.Get(i));  // the caller's, by Write's contract
    found.insert(TextOf(result.get(), 0x0020, 0x000D));
  }
  EXPECT_EQ(found, studies);
  // The set found hides a study that is returned twice; this count would show it.
  EXPECT_EQ(query.Pending, static_cast<int>(studies.size()));
  EXPECT_EQ(query.Final, 1);

  // The first study is moved to the toolkit's storage provider.
  const std::string study = *studies.begin();
  // The archive keeps one copy of each instance.
  std::set<std::string> instancesInStudy;
  // Files of the same instance count once: one image in three transfer syntaxes adds 1, not 3. The
  // set's size is therefore the number of sub-operations to expect.
  for (const std::string& file : files)
    if (StudyOf(file) == study) instancesInStudy.insert(InstanceOf(file));
  size_t inStudy = instancesInStudy.size();
  Progress move;
  auto moveIdentifier = std::make_unique<DICOMDataObject>();
  moveIdentifier->SetString(0x0008, 0x0052, "STUDY", TypeCS, 1);
  moveIdentifier->SetString(0x0020, 0x000D, study.c_str(), TypeUI, 0);
  // The archive sends the images to destinationLoop on a separate association, while the responses
  // about progress come back on user.
  EXPECT_EQ(move.Write(&user, moveIdentifier.get(), "OURSTORE"), 1) << archive.Program.Err();
  EXPECT_EQ(move.LastStatus, 0x0000);
  EXPECT_EQ(move.LastCompleted, inStudy);
  EXPECT_EQ(move.LastFailed, 0);
  user.Close();

  // The destination is finished before Kept is read, so that its count is final.
  destinationLoop.Finish();
  archive.Program.Stop();
  ASSERT_EQ(destination.Store.Kept.size(), inStudy);
  for (DICOMDataObject* image : destination.Store.Kept) {
    EXPECT_EQ(TextOf(image, 0x0020, 0x000D), study);
    EXPECT_NE(image->GetVR(0x7FE0, 0x0010), nullptr) << "the pixel data arrived";
  }
}

}  // namespace

}  // namespace dimsekit
