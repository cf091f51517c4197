// Installs the collecting error handler for every dimse test.
#include <gtest/gtest.h>

#include "tests/dimse/reported_messages.h"

namespace dimsekit {

namespace {

// GoogleTest runs SetUp before the first test and TearDown after the last, and deletes the
// registered environment itself.
class CollectReports : public ::testing::Environment {
 public:
  void SetUp() override { SetErrorHandler(CollectReport); }
  void TearDown() override { SetErrorHandler(nullptr); }
};

::testing::Environment* const Installed = ::testing::AddGlobalTestEnvironment(new CollectReports);

TEST(ReportedMessages, AreCollectedNotPrinted) {
  // The list is shared by the whole program, so reports left by earlier tests would upset the
  // exact count below.
  ClearReported();
  EXPECT_EQ(ReportError(3, "a test message", 0), 1) << "a handler is installed";
  EXPECT_EQ(CountReported(3, "a test message"), 1);
}

}  // namespace

}  // namespace dimsekit
