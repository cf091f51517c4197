// Many storescu at once into the concurrent store servers keeping what they
// receive (-d:): with a limit above their number every image is answered
// Success and is in the folder once, whole; with a limit of 8 every sender
// is either served in full or refused with A-ASSOCIATE-RJ 2/3/2 (or waits
// in the backlog and is served), and none is reset.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "tests/stayup/stayup_support.h"
#include "tests/tool/store_folder.h"

namespace dimsekit {

using namespace stayup;

namespace {

const int Senders = 200;
const int ImagesEach = 20;
const int SenderWaitSeconds = 240;

class StayUpConcurrentStores : public testing::Test {
 protected:
  void SetUp() override {
    if (!HaveProgram("storescu")) GTEST_SKIP() << "storescu (DCMTK) is not installed";
    ASSERT_TRUE(RaiseDescriptorLimit(8192));
    images_ = MakeTempDir("stayup-images");
    // Each image its own instance UID and a marker (its Patient ID) that
    // names its sender and number.
    for (int sender = 0; sender < Senders; ++sender) {
      files_.emplace_back();
      for (int n = 0; n < ImagesEach; ++n) {
        const std::string marker = "S" + std::to_string(sender) + "I" + std::to_string(n);
        const std::string instance = "1.2.999.7.4112.2.58.6093.17.9." + std::to_string(sender) + "." + std::to_string(n);
        instanceOf_[marker] = instance;
        files_.back().push_back(images_ + "/" + marker + ".dcm");
        ASSERT_TRUE(storefolder::WriteCT(files_.back().back(), instance, marker));
      }
    }
  }
  void TearDown() override {
    if (!images_.empty()) std::filesystem::remove_all(images_);
  }
  // Every image is in folder once, whole, under its instance UID.
  void ExpectEachImageKeptOnce(const std::string& folder) {
    std::vector<std::string> names = storefolder::Names(folder);
    EXPECT_EQ(names.size(), instanceOf_.size());
    std::set<std::string> markers;
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      std::unique_ptr<DICOMDataObject> kept = storefolder::Load(folder + "/" + name);
      ASSERT_TRUE(kept);
      const std::string marker = storefolder::Text(kept.get(), 0x0010, 0x0020);
      EXPECT_EQ(name, instanceOf_[marker]) << "kept twice, or under another name";
      EXPECT_TRUE(storefolder::IsWholeCT(folder + "/" + name, marker));
      EXPECT_TRUE(markers.insert(marker).second) << "stored twice";
    }
    EXPECT_EQ(markers.size(), instanceOf_.size()) << "every image is on the disk";
  }
  // Every sender at once against port; their outcomes.
  std::vector<StoreOutcome> SendAll(int port) {
    std::vector<std::unique_ptr<Storescu>> running;
    for (int sender = 0; sender < Senders; ++sender) {
      running.emplace_back(new Storescu);
      EXPECT_TRUE(running.back()->Start(port, files_[sender]));
    }
    std::vector<StoreOutcome> outcomes;
    for (auto& sender : running) {
      EXPECT_TRUE(sender->Program.Wait(SenderWaitSeconds)) << "a storescu did not finish";
      outcomes.push_back(sender->Outcome());
    }
    return outcomes;
  }

  std::string images_;
  std::vector<std::vector<std::string>> files_;
  std::map<std::string, std::string> instanceOf_;  // marker -> SOP Instance UID
};

TEST_F(StayUpConcurrentStores, TwoHundredSendersAtOnceAreAllAnsweredAndKeptOnce) {
  for (const char* mode : {"-sc", "-ss"}) {
    SCOPED_TRACE(mode);
    const std::string folder = MakeTempDir("stayup-kept");
    Dicom server;
    ASSERT_TRUE(server.Start({mode, "-d:" + folder}, {"DIMSEKIT_ASSOCIATION_LIMIT=256"}));
    int stored = 0;
    for (const StoreOutcome& outcome : SendAll(server.Port)) {
      EXPECT_EQ(outcome.Successes, ImagesEach);
      EXPECT_EQ(outcome.ExitCode, 0);
      EXPECT_FALSE(outcome.Reset);
      stored += outcome.Successes;
    }
    EXPECT_EQ(stored, Senders * ImagesEach);
    EXPECT_TRUE(server.Program.Running());
    ExpectEachImageKeptOnce(folder);
    std::filesystem::remove_all(folder);
  }
}

TEST_F(StayUpConcurrentStores, WithALimitOfEightTheRestAreRefusedAndNoneIsReset) {
  Dicom server;
  ASSERT_TRUE(server.Start({"-sc"}, {"DIMSEKIT_ASSOCIATION_LIMIT=8"}));
  int served = 0, refused = 0;
  for (const StoreOutcome& outcome : SendAll(server.Port)) {
    EXPECT_FALSE(outcome.Reset);
    // A sender is served whole or refused before its first image.
    if (outcome.Refused) {
      EXPECT_EQ(outcome.Successes, 0);
      ++refused;
    } else {
      EXPECT_EQ(outcome.Successes, ImagesEach);
      EXPECT_EQ(outcome.ExitCode, 0);
      ++served;
    }
  }
  RecordProperty("served", served);
  RecordProperty("refused", refused);
  EXPECT_EQ(served + refused, Senders);
  EXPECT_GE(served, 8);
  EXPECT_TRUE(server.Program.Running());
  // Each refusal was reported at the negotiation level.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Occurrences(server.Program.Out(), "DICOM ERROR Association refused: 8 associations in progress"), refused);
}

}  // namespace

}  // namespace dimsekit
