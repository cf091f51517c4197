// Status words: a code means what its service says it means before the
// general table, ranges cover their codes, unknown codes say so.
#include <gtest/gtest.h>

#include <string>

#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/sop_class_names.h>
#include <dimsekit/dimse/status_meaning.h>

namespace dimsekit {

namespace {

struct StatusRow {
  uint16_t CommandField;
  uint16_t Status;
  const char* Meaning;
};

const StatusRow Rows[] = {
    {CStoreRSPCommand, 0x0000, "success"},
    {CEchoRSPCommand, 0x0110, "processing failure"},
    {CStoreRSPCommand, 0xA700, "refused: out of resources"},
    {CStoreRSPCommand, 0xA7FF, "refused: out of resources"},  // the whole range
    {CStoreRSPCommand, 0xA900, "data set does not match SOP class"},
    {CStoreRSPCommand, 0xB000, "warning: coercion of data elements"},
    {CMoveRSPCommand, 0xB000, "warning: sub-operations complete, one or more failures or warnings"},
    {CStoreRSPCommand, 0xC123, "cannot understand"},
    {CFindRSPCommand, 0xC123, "unable to process"},
    {CMoveRSPCommand, 0xA702, "refused: out of resources, unable to perform sub-operations"},
    {CMoveRSPCommand, 0xA801, "refused: move destination unknown"},
    {CFindRSPCommand, 0xFF01, "pending: optional keys not supported"},
    {CMoveRQCommand, 0xFE00, "cancelled"},  // a request's field names the same service
    {0, 0x0122, "SOP class not supported"},
    {CEchoRSPCommand, 0xB123, "warning"},  // any Bxxx is a warning
    {CEchoRSPCommand, 0xA700, "unknown status"},  // A700H is the storage's and the query's
    {CStoreRSPCommand, 0x1234, "unknown status"},
};

TEST(StatusMeaning, ServiceRowsComeFirstAndRangesCoverTheirCodes) {
  for (const StatusRow& row : Rows)
    EXPECT_EQ(std::string(StatusMeaning(row.CommandField, row.Status)), row.Meaning)
        << std::hex << row.CommandField << " " << row.Status;
}

// The lookup is a binary search: it finds every row only when the
// generated table is in the order of its UIDs.
TEST(SOPClassNames, EveryRowIsFoundByItsUIDAndItsKeyword) {
  ASSERT_GT(SOPClassNameCount, 100);
  for (int i = 0; i < SOPClassNameCount; ++i) {
    EXPECT_STREQ(SOPClassKeyword(SOPClassNames[i].UID), SOPClassNames[i].Keyword) << SOPClassNames[i].UID;
    EXPECT_STREQ(SOPClassUIDOfKeyword(SOPClassNames[i].Keyword), SOPClassNames[i].UID);
  }
}

TEST(SOPClassNames, PadsAreIgnoredAndUnknownsGiveNull) {
  EXPECT_STREQ(SOPClassKeyword("1.2.840.10008.5.1.4.1.1.2"), "CTImageStorage");
  EXPECT_STREQ(SOPClassKeyword("1.2.840.10008.5.1.4.1.1.2 "), "CTImageStorage");
  EXPECT_STREQ(SOPClassKeyword(std::string("1.2.840.10008.1.1\0", 18).c_str()), "Verification");
  EXPECT_EQ(SOPClassKeyword("1.2.3.4"), nullptr);
  EXPECT_EQ(SOPClassKeyword(nullptr), nullptr);
  EXPECT_EQ(SOPClassUIDOfKeyword("NoSuchClass"), nullptr);
}

}  // namespace

}  // namespace dimsekit
