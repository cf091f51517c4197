// The store servers' folder (-d:) with DCMTK's storescu as the sender:
// pydicom's corpus arrives element for element and byte for byte in its
// pixel data, with the meta group of its arrival; a full disk answers the
// stores that do not fit with a failure and keeps every other one whole;
// and eight senders at once, into four servers sharing one folder, with
// duplicate SOP Instance UIDs, find every answered object on the disk once
// per store.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <map>
#include <set>

#include "tests/interop/corpus_compare.h"
#include "tests/tool/output_text.h"
#include "tests/tool/store_folder.h"

namespace dimsekit {

using namespace outputtext;
using namespace robust;
using namespace storefolder;
using namespace corpuscompare;

namespace {

const char* const Success = "Received Store Response (Success)";

#define REQUIRE_PROGRAMS()                                                           \
  for (const char* program : {"storescu", "dcmdump", "dcmconv"})                     \
    if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed"

class CorpusInto : public testing::TestWithParam<const char*> {};

// Every file storescu can send, one association each. Those storescu
// cannot offer in a syntax the server accepts (compressed ones while only
// implicit VR little endian is accepted) are refused at negotiation and
// counted; once they are accepted, they are compared like the rest.
TEST_P(CorpusInto, EveryFileStorescuSendsIsKeptAsItWasSent) {
  REQUIRE_PROGRAMS();
  std::vector<std::string> corpus = CorpusFiles();
  if (corpus.empty()) GTEST_SKIP() << "pydicom's sample files are not installed";
  std::string folder = MakeTempDir("dimsekit_corpus");
  std::string scratch = MakeTempDir("dimsekit_corpus_reference");
  DicomServer server;
  ASSERT_TRUE(server.Start({GetParam(), "-d:" + folder}));
  int kept = 0, unsendable = 0;
  std::vector<std::string> refused;
  for (const std::string& file : corpus) {
    SCOPED_TRACE(file);
    const std::vector<std::string> before = Names(folder);
    CommandResult send =
        RunProgram({"storescu", "-R", "-v", "-aet", "SENDER", "127.0.0.1", std::to_string(server.Port), file}, 120);
    const std::string log = send.Out + send.Err;
    std::vector<std::string> added;
    for (const std::string& name : Names(folder))
      if (!std::binary_search(before.begin(), before.end(), name)) added.push_back(name);
    if (log.find(Success) != std::string::npos) {
      ASSERT_EQ(added.size(), 1u) << "one new file per Success";
      ExpectKeptAsSent(file, folder + "/" + added[0], scratch);
      ++kept;
      continue;
    }
    EXPECT_TRUE(added.empty());
    EXPECT_EQ(log.find("Received Store Response"), std::string::npos) << "a store was answered with a failure: " << log;
    if (log.find("unable to convert") != std::string::npos || log.find("No presentation context") != std::string::npos)
      refused.push_back(std::filesystem::path(file).filename());
    else
      ++unsendable;  // storescu cannot read the file, or it has no SOP Class or Instance UID
  }
  EXPECT_GT(kept, 0);
  std::string names;
  for (const std::string& name : refused) names += " " + name;
  std::printf("STORE FOLDER corpus %s: %d kept and compared, %zu refused at negotiation (%s ), %d not sendable\n",
              GetParam(), kept, refused.size(), names.c_str(), unsendable);
  EXPECT_TRUE(server.Program.Running());
  server.Program.Stop();
  std::filesystem::remove_all(folder);
  std::filesystem::remove_all(scratch);
}

INSTANTIATE_TEST_SUITE_P(Servers, CorpusInto, testing::Values("-ss", "-sc"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param[2] == 's' ? "StoreServer" : "CombinedServer");
                         });

// A tmpfs of its own on a new folder, mounted while the object lives
// (root only); the folder goes with it.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const char* size) : Path(MakeTempDir("dimsekit_full")) {
    Mounted = mount("tmpfs", Path.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (Mounted) umount2(Path.c_str(), MNT_DETACH);
    std::filesystem::remove_all(Path);
  }
  std::string Path;
  bool Mounted;
};

// What storescu -v says of each file it sent, in order: true for Success.
std::vector<std::pair<std::string, std::string>> Responses(const std::string& log) {
  std::vector<std::pair<std::string, std::string>> responses;
  std::string file;
  for (const std::string& line : Lines(log)) {
    size_t at = line.find("Sending file: ");
    if (at != std::string::npos) file = line.substr(at + 14);
    at = line.find("Received Store Response (");
    if (at != std::string::npos) responses.push_back({file, line.substr(at + 25, line.size() - at - 26)});
  }
  return responses;
}

// storescu sends more than fits: the stores answered Success are whole
// files, the others are answered Out of Resources, and nothing else is in
// the folder.
TEST(StoreFolderDcmtk, FullDiskAnswersWhatDoesNotFitWithAFailureAndKeepsTheRestWhole) {
  REQUIRE_PROGRAMS();
  SmallFileSystem disk("1m");
  if (!disk.Mounted) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  std::string sources = MakeTempDir("dimsekit_full_sources");
  std::vector<std::string> files;
  std::map<std::string, std::string> instanceOf;
  for (int i = 1; i <= 16; ++i) {
    std::string instance = "1.2.826.0.1.3680043.9.8." + std::to_string(i);
    files.push_back(sources + "/" + std::to_string(i) + ".dcm");
    instanceOf[files.back()] = instance;
    ASSERT_TRUE(WriteCT(files.back(), instance, "M" + std::to_string(i), 256, 256));  // 131 KB of pixels
  }
  const std::string folder = disk.Path + "/kept";
  DicomServer server;
  ASSERT_TRUE(server.Start({"-sc", "-d:" + folder}));
  std::vector<std::string> command = {"storescu", "-nh", "-v", "127.0.0.1", std::to_string(server.Port)};
  command.insert(command.end(), files.begin(), files.end());
  CommandResult send = RunProgram(command, 120);
  const auto responses = Responses(send.Out + send.Err);
  ASSERT_EQ(responses.size(), files.size()) << send.Out + send.Err;
  std::set<std::string> expected;
  int failures = 0;
  for (const auto& response : responses) {
    SCOPED_TRACE(response.first);
    if (response.second == "Success") {
      expected.insert(instanceOf[response.first]);
      int i = std::stoi(std::filesystem::path(response.first).stem().string());
      EXPECT_TRUE(IsWholeCT(folder + "/" + instanceOf[response.first], "M" + std::to_string(i), 256, 256));
    } else {
      EXPECT_EQ(response.second, "Refused: OutOfResources");
      ++failures;
    }
  }
  EXPECT_GT(expected.size(), 0u);
  EXPECT_GT(failures, 0) << "everything fitted: the test proves nothing";
  std::vector<std::string> names = Names(folder);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected) << "only the stores answered Success";
  std::printf("STORE FOLDER full disk: %zu of %zu kept, %d answered Out of Resources\n", expected.size(), files.size(),
              failures);
  EXPECT_TRUE(server.Program.Running());
  server.Program.Stop();
  std::filesystem::remove_all(sources);
}

// Eight storescu at once, 50 images each, into four servers (two -ss, two
// -sc) that share one folder; the first ten images of every sender carry
// the same ten SOP Instance UIDs. Every store is answered Success and is a
// whole file of its own, holding the image that store sent.
TEST(StoreFolderDcmtk, EightSendersAtOnceWithDuplicateUIDsFindEveryStoreOnDiskOnce) {
  REQUIRE_PROGRAMS();
  const int Senders = 8, PerSender = 50, Shared = 10;
  std::string sources = MakeTempDir("dimsekit_concurrent_sources");
  std::string folder = MakeTempDir("dimsekit_concurrent");
  std::map<std::string, std::string> instanceOfMarker;
  std::vector<std::vector<std::string>> files(Senders);
  for (int s = 0; s < Senders; ++s) {
    for (int i = 0; i < PerSender; ++i) {
      std::string instance = "1.2.826.0.1.3680043.9.9." + (i < Shared ? std::to_string(i)
                                                                       : std::to_string(s) + "." + std::to_string(i));
      std::string marker = "S" + std::to_string(s) + "I" + std::to_string(i);
      instanceOfMarker[marker] = instance;
      files[s].push_back(sources + "/" + marker + ".dcm");
      ASSERT_TRUE(WriteCT(files[s].back(), instance, marker));
    }
  }
  DicomServer servers[4];
  const char* modes[4] = {"-ss", "-sc", "-ss", "-sc"};
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(servers[i].Start({modes[i], "-d:" + folder}));
  std::vector<std::unique_ptr<BackgroundProgram>> senders;
  for (int s = 0; s < Senders; ++s) {
    std::vector<std::string> command = {"storescu", "-v", "-aet", "SENDER" + std::to_string(s), "127.0.0.1",
                                        std::to_string(servers[s % 4].Port)};
    command.insert(command.end(), files[s].begin(), files[s].end());
    senders.emplace_back(new BackgroundProgram);
    ASSERT_TRUE(senders.back()->Start(command));
  }
  for (int s = 0; s < Senders; ++s) {
    ASSERT_TRUE(senders[s]->Wait(240)) << "sender " << s;
    EXPECT_EQ(Count(senders[s]->Out() + senders[s]->Err(), Success), static_cast<size_t>(PerSender)) << "sender " << s;
  }
  std::vector<std::string> names = Names(folder);
  EXPECT_EQ(names.size(), static_cast<size_t>(Senders * PerSender));
  std::set<std::string> markers;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::unique_ptr<DICOMDataObject> kept = Load(folder + "/" + name);
    ASSERT_TRUE(kept);
    const std::string marker = Text(kept.get(), 0x0010, 0x0020);
    EXPECT_TRUE(IsWholeCT(folder + "/" + name, marker));
    EXPECT_EQ(name.substr(0, name.find('_')), instanceOfMarker[marker]);
    EXPECT_TRUE(markers.insert(marker).second) << "stored twice";
  }
  EXPECT_EQ(markers.size(), instanceOfMarker.size()) << "every store is on the disk";
  for (DicomServer& server : servers) server.Program.Stop();
  std::filesystem::remove_all(sources);
  std::filesystem::remove_all(folder);
}

}  // namespace

}  // namespace dimsekit
