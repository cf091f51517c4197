// dimsekit archive killed (SIGKILL) at a random point of a 500-object store,
// 20 times over one folder: after each restart the index and the folder
// agree (C-FIND at the IMAGE level names exactly the files kept) and every
// object storescu heard Success for is found.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/archive_studies.h"
#include "tests/support/process.h"
#include <dimsekit/archive/archive_index.h>
#include <dimsekit/archive/index_record.h>
#include <dimsekit/dimse/sop_classes.h>
#include <dimsekit/model/type_code.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

namespace {

const int Rounds = 20;
const int ObjectsPerRound = 500;

// The SOP Instance UIDs the archive on port answers a Study Root C-FIND at
// the IMAGE level with; ok false when the query did not go through.
std::set<std::string> FoundInstances(int port, bool& ok) {
  std::set<std::string> found;
  PDU_Service pdu;
  pdu.SetApplicationContext(UID("1.2.840.10008.3.1.1.1"));
  pdu.SetLocalTitle("CHECKER");
  pdu.SetRemoteTitle("ARCHIVE");
  pdu.AddAbstractSyntax(UID(StudyRootQueryUID));
  ok = pdu.Connect("127.0.0.1", std::to_string(port).c_str()) == 1;
  if (!ok) return found;
  StudyRootQuery query;
  DICOMDataObject identifier;
  identifier.SetString(0x0008, 0x0052, "IMAGE", TypeCS, 1);
  identifier.SetString(0x0008, 0x0018, "", TypeUI, 0);
  Array<DICOMDataObject*> results;
  ok = query.Write(&pdu, &identifier, &results) == 1;
  for (uint32_t i = 0; i < results.GetSize(); ++i) {
    std::unique_ptr<DICOMDataObject> result(results.Get(i));
    VR* uid = result->GetVR(0x0008, 0x0018);
    if (uid && uid->Data) found.insert(TrimmedValue(static_cast<const char*>(uid->Data), uid->Length));
  }
  pdu.Close();
  return found;
}

// The objects kept in folder, by file name (their SOP Instance UIDs).
std::set<std::string> KeptFiles(const std::string& folder) {
  std::vector<std::string> names = ArchiveFileNames(folder);
  return std::set<std::string>(names.begin(), names.end());
}

// The instances storescu -v heard Success for, from its log.
std::set<std::string> AnsweredSuccess(const std::string& log, const std::string& sources) {
  std::set<std::string> answered;
  std::istringstream lines(log);
  std::string line, current;
  const std::string sending = "Sending file: " + sources + "/";
  while (std::getline(lines, line)) {
    size_t at = line.find(sending);
    if (at != std::string::npos) {
      current = line.substr(at + sending.size());
      current = current.substr(0, current.size() - 4);  // ".dcm"
    } else if (line.find("Received Store Response (Success)") != std::string::npos && !current.empty()) {
      answered.insert(current);
    }
  }
  return answered;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

struct Archive {
  int Port = 0;
  BackgroundProgram Program;
  bool Start(const std::string& folder) {
    Port = FreePort();
    return Program.Start({DIMSEKIT_CLI_BINARY, "archive", std::to_string(Port), "-o", folder, "-q"}) &&
           WaitForPort(Port, 30);
  }
};

TEST(ArchiveCrash, KilledAtRandomPointsDuringStoresTheIndexAndTheFolderAgreeAfterEachRestart) {
  if (!HaveProgram("storescu")) GTEST_SKIP() << "storescu is not installed";
  std::string folder = MakeTempDir("archive-crash");
  std::mt19937 random(20261225);
  std::set<std::string> everAnswered;
  size_t kept = 0, found = 0;
  int agreed = 0;
  auto archive = std::make_unique<Archive>();
  ASSERT_TRUE(archive->Start(folder));
  for (int round = 0; round < Rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string sources = MakeTempDir("archive-crash-sources");
    std::vector<archivestudies::Instance> instances;
    archivestudies::Instance base = archivestudies::Studies()[0];
    for (int n = 0; n < ObjectsPerRound; ++n) {
      archivestudies::Instance i = base;
      i.StudyUID = "1.2.999.78." + std::to_string(round);
      i.SeriesUID = i.StudyUID + "." + std::to_string(n / 100);
      i.SOPInstanceUID = i.SeriesUID + "." + std::to_string(n);
      i.InstanceNumber = std::to_string(n);
      instances.push_back(i);
    }
    std::vector<std::string> files = archivestudies::Write(sources, instances);
    ASSERT_EQ(files.size(), instances.size());

    BackgroundProgram storescu;
    std::vector<std::string> command = {"storescu", "-v", "-aec", "ARCHIVE", "127.0.0.1", std::to_string(archive->Port)};
    command.insert(command.end(), files.begin(), files.end());
    // storescu waits for delayed acknowledgements without it.
    ASSERT_TRUE(storescu.Start(command, "", {"TCP_NODELAY=1"}));
    // The kill lands after a random number of this round's stores were
    // sent, a random moment later: between or inside stores.
    size_t target = std::uniform_int_distribution<size_t>(0, ObjectsPerRound - 1)(random);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Count(storescu.Err() + storescu.Out(), "Sending file: ") < target && storescu.Running() &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
    ASSERT_EQ(kill(archive->Program.Pid(), SIGKILL), 0);
    archive->Program.Wait(10);
    ASSERT_TRUE(storescu.Wait(60));
    std::set<std::string> answered = AnsweredSuccess(storescu.Out() + storescu.Err(), sources);
    everAnswered.insert(answered.begin(), answered.end());

    archive = std::make_unique<Archive>();
    ASSERT_TRUE(archive->Start(folder)) << archive->Program.Err();
    bool ok = false;
    std::set<std::string> foundNow = FoundInstances(archive->Port, ok);
    ASSERT_TRUE(ok);
    const std::set<std::string> keptNow = KeptFiles(folder);
    EXPECT_EQ(foundNow, keptNow) << "the index and the folder disagree";
    agreed += foundNow == keptNow;
    kept = keptNow.size();
    found = foundNow.size();
    for (const std::string& uid : everAnswered) EXPECT_TRUE(foundNow.count(uid)) << uid << " was answered Success";
    std::filesystem::remove_all(sources);
    if (HasFailure()) break;
  }
  // The figures line of the fault table (the C-FIND after each restart is the next peer).
  std::printf("FAULT | archive | kill -9 at random points of a %d-object store, %d times | index and folder agree after "
              "%d restarts, %zu files, %zu found by C-FIND | %s | %zu / %zu\n",
              ObjectsPerRound, Rounds, agreed, kept, found, agreed == Rounds ? "yes" : "NO", everAnswered.size(), kept);
  std::fflush(stdout);
  archive.reset();
  std::filesystem::remove_all(folder);
}

}  // namespace

}  // namespace dimsekit
