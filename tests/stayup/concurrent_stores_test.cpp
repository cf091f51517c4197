// Many storescu at once into the concurrent store servers: with a limit
// above their number every image is answered Success; with a limit of 8
// every sender is either served in full or refused with A-ASSOCIATE-RJ
// 2/3/2 (or waits in the backlog and is served), and none is reset.
#include <gtest/gtest.h>

#include <memory>

#include "tests/stayup/stayup_support.h"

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
    for (int sender = 0; sender < Senders; ++sender) {
      files_.push_back(WriteImages(images_, sender, ImagesEach));
      ASSERT_EQ(files_.back().size(), static_cast<size_t>(ImagesEach));
    }
  }
  void TearDown() override {
    if (!images_.empty()) RunProgram({"rm", "-rf", images_});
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
};

TEST_F(StayUpConcurrentStores, TwoHundredSendersAtOnceAreAllAnsweredSuccess) {
  for (const char* mode : {"-sc", "-ss"}) {
    SCOPED_TRACE(mode);
    Dicom server;
    ASSERT_TRUE(server.Start({mode}, {"DIMSEKIT_ASSOCIATION_LIMIT=256"}));
    int stored = 0;
    for (const StoreOutcome& outcome : SendAll(server.Port)) {
      EXPECT_EQ(outcome.Successes, ImagesEach);
      EXPECT_EQ(outcome.ExitCode, 0);
      EXPECT_FALSE(outcome.Reset);
      stored += outcome.Successes;
    }
    EXPECT_EQ(stored, Senders * ImagesEach);
    EXPECT_TRUE(server.Program.Running());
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
