// The table of transfer syntaxes: every syntax of the standard with its
// element syntax, deflation, pixel data form and status; the preference
// table of the encoding codes derived from it in the same order; exact
// lookups.
#include <set>
#include <string>

#include "tests/coding/codec_fixture.h"
#include <dimsekit/coding/transfer_syntax.h>

namespace dimsekit {

namespace {

// Holds a second, handwritten copy of the expected properties and checks the library's table
// against it, looking each row up by UID. The other tests check the table itself for duplicates,
// its match with the preference table at each index, the conversions between codes and UIDs, and
// lookups by text and by element.
struct Expected {
  const char* UID;
  int ExplicitVR;
  int ByteOrder;
  int Deflated;
  int PixelData;
  // 1 for retired, 0 for current; -1 marks a UID that must not be found, and the row's other
  // fields are then unused.
  int Retired;
};

// Short names keep each row of the table on one line.
const int I = 0, E = 1, LE = LittleEndian, BE = BigEndian;
const int N = NativePixelData, F = EncapsulatedPixelData, X = ReferencedPixelData;

// The order here is free, since rows are found by UID; the order of the library's table is checked
// separately below.
const Expected Rows[] = {
    {"1.2.840.10008.1.2", I, LE, 0, N, 0},
    {"1.2.840.10008.1.2.1", E, LE, 0, N, 0},
    {"1.2.840.10008.1.2.2", E, BE, 0, N, 1},
    {"1.2.840.10008.1.2.1.99", E, LE, 1, N, 0},
    {"1.2.840.10008.1.2.1.98", E, LE, 0, F, 0},
    {"1.2.840.10008.1.2.5", E, LE, 0, F, 0},
    {"1.2.840.10008.1.2.4.50", E, LE, 0, F, 0},
    {"1.2.840.10008.1.2.4.51", E, LE, 0, F, 0},
    {"1.2.840.10008.1.2.4.52", E, LE, 0, F, 1},
    {"1.2.840.10008.1.2.4.57", E, LE, 0, F, 0},
    {"1.2.840.10008.1.2.4.66", E, LE, 0, F, 1},
    {"1.2.840.10008.1.2.4.70", E, LE, 0, F, 0},
    {"1.2.840.10008.1.2.4.80", E, LE, 0, F, 0},
    {"1.2.840.10008.1.2.4.81", E, LE, 0, F, 0},
    {"1.2.840.10008.1.2.4.90", E, LE, 0, F, 0},
    {"1.2.840.10008.1.2.4.91", E, LE, 0, F, 0},
    {"1.2.840.10008.1.2.4.92", E, LE, 0, F, 0},
    {"1.2.840.10008.1.2.4.93", E, LE, 0, F, 0},
    {"1.2.840.10008.1.2.4.94", E, LE, 0, X, 0},
    {"1.2.840.10008.1.2.4.95", E, LE, 1, X, 0},
    {"1.2.840.10008.1.2.4.100", E, LE, 0, F, 0},
    {"1.2.840.10008.1.2.4.101", E, LE, 0, F, 0},
    {"1.2.840.10008.1.2.4.102", E, LE, 0, F, 0},
    {"1.2.840.10008.1.2.4.103", E, LE, 0, F, 0},
    {"1.2.840.10008.1.2.4.104", E, LE, 0, F, 0},
    {"1.2.840.10008.1.2.4.105", E, LE, 0, F, 0},
    {"1.2.840.10008.1.2.4.106", E, LE, 0, F, 0},
    {"1.2.840.10008.1.2.4.107", E, LE, 0, F, 0},
    {"1.2.840.10008.1.2.4.108", E, LE, 0, F, 0},
    {"1.2.840.10008.1.2.4.110", E, LE, 0, F, 0},
    {"1.2.840.10008.1.2.4.111", E, LE, 0, F, 0},
    {"1.2.840.10008.1.2.4.112", E, LE, 0, F, 0},
    {"1.2.840.10008.1.2.4.201", E, LE, 0, F, 0},
    {"1.2.840.10008.1.2.4.202", E, LE, 0, F, 0},
    {"1.2.840.10008.1.2.4.203", E, LE, 0, F, 0},
    {"1.2.840.10008.1.2.20", 0, 0, 0, 0, -1},  // not a transfer syntax: absent
    {"1.2.840.10008.1.20", I, LE, 0, N, 1},
};

TEST(TransferSyntaxTable, HoldsEverySyntaxOfTheStandardWithItsProperties) {
  for (const Expected& row : Rows) {
    SCOPED_TRACE(row.UID);
    const TransferSyntaxRow* found = FindTransferSyntax(row.UID);
    // Guards against a table filled by number range: this UID looks like its neighbours but must
    // give null.
    if (row.Retired < 0) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->ExplicitVR, row.ExplicitVR);
    EXPECT_EQ(found->ByteOrder, row.ByteOrder);
    EXPECT_EQ(found->Deflated, row.Deflated);
    EXPECT_EQ(found->PixelData, row.PixelData);
    EXPECT_EQ(found->Retired, row.Retired);
    EXPECT_GT(std::strlen(found->Name), 4u);
    // The code depends on element syntax alone: implicit gives 100, explicit little endian 101,
    // explicit big endian 102. JPEG Baseline, explicit little endian, is therefore 101 like the
    // plain syntax.
    EXPECT_EQ(EncodingCodeOf(*found), row.ExplicitVR == I ? 100 : row.ByteOrder == LE ? 101 : 102);
  }
}

TEST(TransferSyntaxTable, UIDsAndNamesAreUniqueAndEveryUIDIsWellFormed) {
  std::set<std::string> uids, names;
  for (int i = 0; i < TransferSyntaxTableCount; ++i) {
    const TransferSyntaxRow& row = TransferSyntaxTable[i];
    // insert gives false in second when the text is already in the set, so a duplicate fails at
    // its second row.
    EXPECT_TRUE(uids.insert(row.UID).second) << row.UID;
    EXPECT_TRUE(names.insert(row.Name).second) << row.Name;
    std::string uid = row.UID;
    EXPECT_EQ(uid.rfind("1.2.840.10008.1.2", 0) == 0 || uid == "1.2.840.10008.1.20", true) << uid;
    EXPECT_EQ(uid.find_first_not_of("0123456789."), std::string::npos) << uid;
    // Longer than 16 characters: the acceptor never passes over one of them.
    EXPECT_GT(uid.size(), 16u) << uid;
  }
}

// The encoding codes and their preference table are the rows seen through
// their element syntax, in the same order, the original 26 first.
TEST(TransferSyntaxTable, PreferenceTableIsDerivedFromTheRowsInTheirOrder) {
  // ASSERT, because the loop indexes both tables up to one count.
  ASSERT_EQ(TransferSyntaxPreferenceCount, TransferSyntaxTableCount);
  for (int i = 0; i < TransferSyntaxPreferenceCount; ++i) {
    EXPECT_STREQ(TransferSyntaxPreference[i].UID, TransferSyntaxTable[i].UID) << i;
    EXPECT_EQ(TransferSyntaxPreference[i].Code, EncodingCodeOf(TransferSyntaxTable[i])) << i;
  }
  // The loop above would still pass if both tables were reordered alike; these fixed positions
  // would not.
  EXPECT_STREQ(TransferSyntaxPreference[0].UID, "1.2.840.10008.1.2");
  EXPECT_STREQ(TransferSyntaxPreference[3].UID, "1.2.840.10008.1.2.5");
  EXPECT_STREQ(TransferSyntaxPreference[4].UID, "1.2.840.10008.1.2.4.50");
  EXPECT_STREQ(TransferSyntaxPreference[20].UID, "1.2.840.10008.1.2.4.66");
  EXPECT_STREQ(TransferSyntaxPreference[21].UID, "1.2.840.10008.1.2.4.70");
  EXPECT_STREQ(TransferSyntaxPreference[25].UID, "1.2.840.10008.1.2.4.91");
  // Index 0 is implicit (100) and index 2 big endian (102); the rest of the first 26 are explicit
  // little endian (101).
  for (int i = 0; i < 26; ++i) EXPECT_EQ(TransferSyntaxPreference[i].Code, i == 0 ? 100 : i == 2 ? 102 : 101) << i;
  // Among the native syntaxes, deflate comes after the three plain ones.
  int deflated = -1;
  // Keeps the last match. Deflated JPIP is passed over because its pixel data are referenced, not
  // native, so 26 also means that no native deflated row comes later.
  for (int i = 0; i < TransferSyntaxTableCount; ++i)
    if (TransferSyntaxTable[i].Deflated && IsNativeSyntax(TransferSyntaxTable[i])) deflated = i;
  EXPECT_EQ(deflated, 26);

  // Two rows have code 100; the first one's UID is expected. The text is a malloc'd copy that the
  // caller must free.
  char* implicitUID = TransferSyntaxForCode(100);
  ASSERT_NE(implicitUID, nullptr);
  EXPECT_STREQ(implicitUID, "1.2.840.10008.1.2");
  // Reads the 65th byte, so the buffer must hold at least 65 bytes whatever the length of the UID.
  EXPECT_EQ(implicitUID[64], 0);
  std::free(implicitUID);
  char* big = TransferSyntaxForCode(102);
  EXPECT_STREQ(big, "1.2.840.10008.1.2.2");
  std::free(big);
  // Unknown input gives null in this direction and 0 in the other.
  EXPECT_EQ(TransferSyntaxForCode(103), nullptr);
  EXPECT_EQ(TransferSyntaxCode("1.2.840.10008.1.2.4.57"), 101);
  EXPECT_EQ(TransferSyntaxCode("1.2.840.10008.1.2.4.67"), 0);
  EXPECT_EQ(TransferSyntaxCode("1.2.840.10008.1.20"), 100);
}

TEST(TransferSyntaxTable, LookupsCompareTheWholeTextAndElementsDropOnePad) {
  // One character short, one too many, and a trailing space: a prefix match or a trimming lookup
  // would fail here. Padding is dropped only when the text comes from an element.
  EXPECT_EQ(FindTransferSyntax("1.2.840.10008.1.2.4.5"), nullptr);
  EXPECT_EQ(FindTransferSyntax("1.2.840.10008.1.2.4.500"), nullptr);
  EXPECT_EQ(FindTransferSyntax("1.2.840.10008.1.2 "), nullptr);
  EXPECT_EQ(FindTransferSyntax(nullptr), nullptr);
  struct Case {
    std::string Value;
    const char* Found;  // null: not found
  } cases[] = {
      {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.50"},
      {std::string("1.2.840.10008.1.2.1\0", 20), "1.2.840.10008.1.2.1"},  // NUL pad
      {"1.2.840.10008.1.2.1 ", "1.2.840.10008.1.2.1"},                     // space pad
      {"1.2.840.10008.1.2.1  ", nullptr},                                  // one pad only
      {"1.2.840.10008.1.2.1.99", "1.2.840.10008.1.2.1.99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    const uint32_t length = static_cast<uint32_t>(c.Value.size());
    DICOMDataObject object;
    VR* vr = new VR(0x0002, 0x0010, static_cast<uint32_t>(length), 1);
    // Copies exactly length bytes, pads included and with no terminator added, as a value read
    // from a stream would be.
    std::memcpy(vr->Data, c.Value.data(), length);
    object.Push(vr);
    const TransferSyntaxRow* row = TransferSyntaxOfObject(&object);
    if (!c.Found) {
      EXPECT_EQ(row, nullptr);
      continue;
    }
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->UID, c.Found);
    // The object owns vr since Push, but it is still alive here, so the pointer may be used. Both
    // lookups must end at the same table row.
    EXPECT_EQ(TransferSyntaxOfElement(vr), row);
  }
  // An object without (0002,0010) has no syntax: null, not a default.
  DICOMDataObject none;
  EXPECT_EQ(TransferSyntaxOfObject(&none), nullptr);
}

}  // namespace

}  // namespace dimsekit
