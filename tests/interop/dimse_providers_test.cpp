// This toolkit's service-class providers answering DCMTK's service users:
// echoscu, storescu, findscu and movescu (whose sub-operations go to a
// DCMTK storescp started here; a failed one is listed in the final response).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/dimse/test_providers.h"
#include "tests/interop/dimse_samples.h"

namespace dimsekit {

namespace {

// The provider must answer a C-ECHO from DCMTK so that echoscu exits with 0, and its own record
// must show no request left without an answer.
TEST(DIMSEProviders, AnswerEchoscu) {
  if (!HaveProgram("echoscu")) GTEST_SKIP() << "echoscu is not installed";
  EchoStoreProvider provider;
  // The lambda holds provider by reference, so provider is declared first: locals are destroyed in
  // reverse order and it outlives the loop that calls it.
  LoopbackProvider loop([&](PDU_Service& pdu) { provider.Serve(pdu); });
  CommandResult echo = RunProgram({"echoscu", "-v", "-aec", "PROVIDER", LoopbackHost, loop.Port()}, 30);
  EXPECT_EQ(echo.ExitCode, 0) << echo.Out << echo.Err;
  loop.Finish();
  EXPECT_EQ(provider.Unanswered, 0);
}

TEST(DIMSEProviders, StoreEveryFileStorescuSendsInOneAssociation) {
  if (!HaveProgram("storescu")) GTEST_SKIP() << "storescu is not installed";
  // At least two files are needed, since the check for a single association would prove nothing
  // with one.
  std::vector<std::string> files = DIMSESampleFiles();
  if (files.size() < 2) GTEST_SKIP() << "no sample files";
  EchoStoreProvider provider;
  LoopbackProvider loop([&](PDU_Service& pdu) { provider.Serve(pdu); });
  std::vector<std::string> command = {"storescu", "-v", "-aec", "PROVIDER", LoopbackHost, loop.Port()};
  command.insert(command.end(), files.begin(), files.end());
  CommandResult store = RunProgram(command, 60);
  EXPECT_EQ(store.ExitCode, 0) << store.Out << store.Err;
  std::string log = store.Out + store.Err;
  // One success per file, the same image in another transfer syntax included. The cast matches
  // CountOf's int.
  EXPECT_EQ(CountOf(log, "Received Store Response (Success)"), static_cast<int>(files.size())) << log;
  EXPECT_EQ(CountOf(log, "Requesting Association"), 1) << "all files in one association";
  loop.Finish();
  // Kept must hold one object per file sent, not one per SOP Instance UID: copies that share an
  // instance are counted separately. It is read only after loop.Finish().
  ASSERT_EQ(provider.Store.Kept.size(), files.size());
  for (DICOMDataObject* kept : provider.Store.Kept) {
    EXPECT_FALSE(TextOf(kept, 0x0008, 0x0018).empty());
    EXPECT_NE(kept->GetVR(0x7FE0, 0x0010), nullptr) << "the pixel data arrived";
  }
}

// An archive of patient P1 with three studies, one CT image each.
void FillArchive(MemoryArchive& archive) {
  // The number ends both UIDs and the date: 2 gives instance ...7.1.2, study ...7.100.2 and date
  // 20240102. It must stay a single digit, as 10 would make a date of nine digits.
  for (int i = 1; i <= 3; ++i) {
    std::string n = std::to_string(i);
    archive.Images.push_back(
        MakeImage(CTStorageUID, ("1.2.826.0.1.3680043.9.7.1." + n).c_str(), "P1",
                  ("1.2.826.0.1.3680043.9.7.100." + n).c_str(), ("2024010" + n).c_str()));
  }
}

// PatientID=P1 selects all three studies of FillArchive, so the expected result is one pending
// response per study, each with its UID and date.
TEST(DIMSEProviders, AnswerFindscuWithEveryMatch) {
  if (!HaveProgram("findscu")) GTEST_SKIP() << "findscu is not installed";
  MemoryArchive archive;
  FillArchive(archive);
  LoopbackProvider loop([&](PDU_Service& pdu) { archive.Serve(pdu); });
  // The keys without a value, StudyInstanceUID and StudyDate, restrict nothing and ask for the
  // value to be returned. The checks below read the responses from the log, which is why -v is
  // given.
  CommandResult find = RunProgram({"findscu", "-v", "-S", "-aec", "PROVIDER", "-k", "QueryRetrieveLevel=STUDY", "-k",
                                   "PatientID=P1", "-k", "StudyInstanceUID", "-k", "StudyDate", LoopbackHost,
                                   loop.Port()},
                                  30);
  EXPECT_EQ(find.ExitCode, 0) << find.Out << find.Err;
  std::string log = find.Out + find.Err;
  for (int i = 1; i <= 3; ++i) {
    std::string n = std::to_string(i);
    EXPECT_NE(log.find("1.2.826.0.1.3680043.9.7.100." + n), std::string::npos) << log;
    EXPECT_NE(log.find("2024010" + n), std::string::npos) << log;
  }
  EXPECT_EQ(CountOf(log, "(Pending)"), 3) << log;
  // CountOf is case-sensitive, so an element name such as StudyDate does not add to this count.
  EXPECT_EQ(CountOf(log, "STUDY"), 4) << "the request's level and one in each result\n" << log;
  loop.Finish();
}

// movescu only asks for the move; the images travel from the provider to storescp on an
// association of their own. PATIENT level with P1 covers the three studies, hence three
// sub-operations.
TEST(DIMSEProviders, MoveForMovescuToAStorescp) {
  if (!HaveProgram("movescu") || !HaveProgram("storescp")) GTEST_SKIP() << "movescu or storescp is not installed";
  std::string directory = MakeTempDir("dimse-move");
  int storePort = FreePort();
  BackgroundProgram storescp;
  ASSERT_TRUE(StartStorescp(storescp, directory, storePort));

  MemoryArchive archive;
  FillArchive(archive);
  // The key must be the title given to movescu with -aem, as the destination is found by it.
  archive.Move.Ports["STORESCP"] = std::to_string(storePort);
  LoopbackProvider loop([&](PDU_Service& pdu) { archive.Serve(pdu); });
  // The expression below matches debug lines, those that start with "D:", so -d is needed here.
  CommandResult move = RunProgram({"movescu", "-d", "-S", "-aec", "PROVIDER", "-aem", "STORESCP", "-k",
                                   "QueryRetrieveLevel=PATIENT", "-k", "PatientID=P1", LoopbackHost, loop.Port()},
                                  60);
  EXPECT_EQ(move.ExitCode, 0) << move.Out << move.Err;
  std::string log = move.Out + move.Err;
  // The final response: three completed, none failed, success.
  std::regex final("Completed Suboperations\\s*: 3\\s*D: Failed Suboperations\\s*: 0\\s*"
                   "D: Warning Suboperations\\s*: 0\\s*D: Data Set\\s*: none\\s*D: DIMSE Status\\s*: 0x0000");
  // Only white space may stand between the matched fields, so the counts, the data set line and
  // the status must come from one and the same response.
  EXPECT_TRUE(std::regex_search(log, final)) << log;
  loop.Finish();
  storescp.Stop();
  for (int i = 1; i <= 3; ++i) {
    // storescp names a file by modality and SOP Instance UID, so the second image is
    // CT.1.2.826.0.1.3680043.9.7.1.2.
    std::string name = directory + "/CT.1.2.826.0.1.3680043.9.7.1." + std::to_string(i);
    EXPECT_FALSE(ReadFile(name).empty()) << name << "\n" << storescp.Out() << storescp.Err();
  }
  std::filesystem::remove_all(directory);
}

// One object of the three cannot be fetched: movescu sees the warning and
// the identifier that lists exactly that instance.
TEST(DIMSEProviders, MovescuSeesTheWarningWithTheFailedInstance) {
  if (!HaveProgram("movescu") || !HaveProgram("storescp")) GTEST_SKIP() << "movescu or storescp is not installed";
  std::string directory = MakeTempDir("dimse-move-failed");
  int storePort = FreePort();
  BackgroundProgram storescp;
  ASSERT_TRUE(StartStorescp(storescp, directory, storePort));

  MemoryArchive archive;
  FillArchive(archive);
  // The index counts from 0 in the order of FillArchive: 1 is the second image, whose UID ends in
  // .7.1.2, the one the failed list must show.
  archive.Move.RefusedFetches = {1};
  archive.Move.Ports["STORESCP"] = std::to_string(storePort);
  LoopbackProvider loop([&](PDU_Service& pdu) { archive.Serve(pdu); });
  // The exit code is not checked in this test; the outcome is read from the log alone.
  CommandResult move = RunProgram({"movescu", "-d", "-S", "-aec", "PROVIDER", "-aem", "STORESCP", "-k",
                                   "QueryRetrieveLevel=PATIENT", "-k", "PatientID=P1", LoopbackHost, loop.Port()},
                                  60);
  std::string log = move.Out + move.Err;
  std::regex final("Completed Suboperations\\s*: 2\\s*D: Failed Suboperations\\s*: 1\\s*"
                   "D: Warning Suboperations\\s*: 0\\s*D: Data Set\\s*: present\\s*D: DIMSE Status\\s*: 0xb000");
  // Two completed and one failed add up to the three images. Status B000H is the warning for a
  // move with failed sub-operations, and here a data set must be present, since it carries the
  // list.
  EXPECT_TRUE(std::regex_search(log, final)) << log;
  // The dots are escaped and the brackets enclose the whole value, so a second UID in the list
  // would make the match fail.
  std::regex list("\\(0008,0058\\) UI \\[1\\.2\\.826\\.0\\.1\\.3680043\\.9\\.7\\.1\\.2\\]");
  EXPECT_TRUE(std::regex_search(log, list)) << log;
  EXPECT_EQ(CountOf(log, "(0008,0058)"), 1) << "only the final response carries the list\n" << log;
  loop.Finish();
  storescp.Stop();
  std::filesystem::remove_all(directory);
}

}  // namespace

}  // namespace dimsekit
