// dimsekit archive, plain and over TLS, killed (SIGKILL) at a random point
// of a 500-object store, 20 times over one folder: after each restart the
// index and the folder agree (C-FIND at the IMAGE level names exactly the
// files kept) and every object storescu heard Success for is found.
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

#include "tests/stayup/archive_checks.h"
#include "tests/support/archive_studies.h"
#include "tests/support/process.h"
#include <dimsekit/archive/archive_index.h>

namespace dimsekit {

namespace {

const int Rounds = 20;
const int ObjectsPerRound = 500;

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
  bool Start(const std::string& folder, bool tls) {
    Port = FreePort();
    std::vector<std::string> command = {DIMSEKIT_CLI_BINARY, "archive", std::to_string(Port), "-o", folder, "-q"};
    if (tls) {
      const std::vector<std::string> options = faults::TLSServerOptions();
      command.insert(command.end(), options.begin(), options.end());
    }
    return Program.Start(command) && WaitForPort(Port, 30);
  }
};

class ArchiveCrash : public testing::TestWithParam<bool> {};

TEST_P(ArchiveCrash, KilledAtRandomPointsDuringStoresTheIndexAndTheFolderAgreeAfterEachRestart) {
  if (!HaveProgram("storescu")) GTEST_SKIP() << "storescu is not installed";
  const bool tls = GetParam();
  if (tls) {
    ASSERT_EQ(TestCertificates().Error, "");
  }
  std::string folder = MakeTempDir("archive-crash");
  std::mt19937 random(20261225);
  std::set<std::string> everAnswered;
  size_t kept = 0, found = 0;
  int agreed = 0;
  auto archive = std::make_unique<Archive>();
  ASSERT_TRUE(archive->Start(folder, tls));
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
    std::vector<std::string> command = {"storescu", "-v", "-aec", "ARCHIVE"};
    // Over TLS without a certificate of its own, the test CA trusted.
    if (tls) command.insert(command.end(), {"+tla", "+cf", TestCertificates().CA});
    command.insert(command.end(), {"127.0.0.1", std::to_string(archive->Port)});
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
    ASSERT_TRUE(archive->Start(folder, tls)) << archive->Program.Err();
    bool ok = false;
    std::set<std::string> foundNow = faults::FoundInstances(archive->Port, tls, ok);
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
  faults::Figure(tls ? "archive over TLS" : "archive",
                 "kill -9 at random points of a " + std::to_string(ObjectsPerRound) + "-object store, " +
                     std::to_string(Rounds) + " times",
                 "index and folder agree after " + std::to_string(agreed) + " restarts, " + std::to_string(kept) +
                     " files, " + std::to_string(found) + " found by C-FIND",
                 agreed == Rounds, everAnswered.size(), kept);
  archive.reset();
  std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Archive, ArchiveCrash, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
  return std::string(info.param ? "OverTLS" : "Plain");
});

}  // namespace

}  // namespace dimsekit
