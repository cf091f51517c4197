// The words for an A-ASSOCIATE-RJ: every named result, source and reason,
// and numbers for the codes that have no name.
#include <gtest/gtest.h>

#include <string>

#include <dimsekit/net/reject_meaning.h>

namespace dimsekit {

namespace {

struct RejectRow {
  uint8_t Result, Source, Reason;
  const char* Meaning;
};

const RejectRow Rows[] = {
    {1, 1, 1, "rejected permanently by the called application: no reason given"},
    {1, 1, 2, "rejected permanently by the called application: application context name not supported"},
    {1, 1, 3, "rejected permanently by the called application: calling AE title not recognized"},
    {1, 1, 7, "rejected permanently by the called application: called AE title not recognized"},
    {1, 2, 2, "rejected permanently by its association service: protocol version not supported"},
    {2, 3, 1, "rejected for now by its network service: temporary congestion"},
    {2, 3, 2, "rejected for now by its network service: local limit exceeded"},
    // The same reason number means something else under another source.
    {1, 2, 1, "rejected permanently by its association service: no reason given"},
    {1, 1, 5, "rejected permanently by the called application: reason 5"},
    {9, 8, 7, "rejected (result 9) (source 8): reason 7"},
};

TEST(RejectMeaning, NamesEveryCodeOrShowsItsNumber) {
  for (const RejectRow& row : Rows) {
    char text[160];
    EXPECT_EQ(std::string(RejectMeaning(row.Result, row.Source, row.Reason, text, sizeof text)), row.Meaning);
  }
}

TEST(RejectMeaning, CutsToTheCapacityAndTerminates) {
  char text[10];
  EXPECT_EQ(std::string(RejectMeaning(1, 1, 3, text, sizeof text)), "rejected ");
}

}  // namespace

}  // namespace dimsekit
