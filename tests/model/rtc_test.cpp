// The data dictionary: text lines and brace entries, sorting, lookups, the
// binary form byte for byte, hostile binary images, and the generated
// dictionary of the project.
#include <dimsekit/model/rtc.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/type_code.h>
#include <dimsekit/model/vr.h>

namespace dimsekit {

namespace {

// Gives each test its own scratch directory. googletest builds a new fixture object for every test
// and runs TearDown even after a failed assertion, so dictionaries written by one test are not
// seen by the next.
class RTCTest : public ::testing::Test {
 protected:
  // The assertion must be fatal: with an empty dir_, Write would build paths such as "/line.txt"
  // in the root directory. A fatal failure in SetUp keeps googletest from running the test body.
  void SetUp() override { dir_ = MakeTempDir("rtc"); ASSERT_FALSE(dir_.empty()); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes text into a file of the test's directory and returns its path.
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so do not
    // compile in a function that returns a string.
    EXPECT_TRUE(WriteFile(path, text));
    return path;
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Reads the keyword back through the description buffer of GetTypeCode. The buffer starts
  // uninitialised, so this relies on GetTypeCode writing a terminated string even for a tag it
  // does not find; the tests that preset "left over" check that rule.
  static std::string Keyword(RTC& rtc, uint16_t group, uint16_t element) {
    char description[256];
    rtc.GetTypeCode(group, element, description);
    return description;
  }

  std::string dir_;
};

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// --- text form ----------------------------------------------------------

struct LineCase {
  const char* name;
  const char* line;
  // When this is false the fields below are only fillers, since the load must fail and leave no
  // table to look into.
  bool loaded;
  // Group in the high half, element in the low half: (7FE0,0010) is 0x7FE00010.
  uint32_t key;
  // First letter in the high byte, second in the low byte: "PN" is 0x50 and 0x4E, so 0x504E.
  uint16_t typeCode;
  const char* keyword;
};

TEST_F(RTCTest, TagLinesGiveKeyTypeCodeAndKeyword) {
  // The first row spells its type code as a number, which pins the byte order of the code itself
  // and not just agreement with the Type constants. A missing or unterminated keyword still loads
  // the entry, whereas a missing or cut VR marker drops the line.
  const LineCase cases[] = {
      {"full tag line", "(0010,0010) VR=\"PN\" Keyword=\"PatientName\"\n", true, 0x00100010, 0x504E, "PatientName"},
      {"no keyword marker", "(0008,0016) VR=\"UI\"\n", true, 0x00080016, TypeUI, ""},
      {"empty keyword", "(0008,0016) VR=\"UI\" Keyword=\"\"\n", true, 0x00080016, TypeUI, ""},
      {"keyword without closing quote", "(0008,0016) VR=\"UI\" Keyword=\"SOPClass\n", true, 0x00080016, TypeUI, ""},
      {"lower-case hex, text between the markers", "(7fe0,0010) pixels VR=\"OW\" then Keyword=\"PixelData\"\n", true,
       0x7FE00010, TypeOW, "PixelData"},
      {"no line end on the last line", "(0002,0010) VR=\"UI\" Keyword=\"TransferSyntaxUID\"", true, 0x00020010, TypeUI,
       "TransferSyntaxUID"},
      {"no VR marker", "(0010,0010) Keyword=\"PatientName\"\n", false, 0, 0, ""},
      {"VR marker without its quote", "(0010,0010) VR=PN Keyword=\"PatientName\"\n", false, 0, 0, ""},
      {"VR letters cut by the line end", "(0010,0010) VR=\"", false, 0, 0, ""},
      {"tag cut short", "(001", false, 0, 0, ""},
      {"comment", "# (0010,0010) VR=\"PN\"\n", false, 0, 0, ""},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new dictionary for each case, starting without a table, so that an entry from the case
    // before cannot make this one pass.
    RTC rtc(1, nullptr);
    ASSERT_EQ(c.loaded, rtc.LoadFile(Write("line.txt", c.line).c_str()) != 0);
    if (!c.loaded) {
      EXPECT_EQ(nullptr, rtc.Table);
      continue;
    }
    ASSERT_EQ(1u, rtc.Table->Count);
    EXPECT_EQ(c.key, rtc.Table->Keys[0]);
    // The cast to uint16_t keeps only the low half of the key, which is the element; the shift
    // leaves the group.
    EXPECT_EQ(c.typeCode, rtc.GetTypeCode(uint16_t(c.key >> 16), uint16_t(c.key)));
    EXPECT_EQ(c.keyword, Keyword(rtc, uint16_t(c.key >> 16), uint16_t(c.key)));
    // An entry without a keyword holds a null Description, not a pointer to an empty string, so
    // code that walks Entries must test for null. Lookups turn it into "".
    if (!*c.keyword) {
      EXPECT_EQ(nullptr, rtc.Table->Entries[0].Description);
    }
  }
}

TEST_F(RTCTest, BraceEntriesReadHexOrDecimalNumbers) {
  // The decimal row names the same tag as the hexadecimal one: 16 is 0x0010 and 32 is 0x0020. An
  // unclosed description is kept up to the line end, unlike an unclosed Keyword on a tag line,
  // which counts as empty.
  const LineCase cases[] = {
      {"hexadecimal", "{ 0x0010, 0x0020, \"LO\", \"Patient ID\" },\n", true, 0x00100020, 0x4C4F, "Patient ID"},
      {"decimal", "{ 16, 32, \"LO\", \"Patient ID\" },\n", true, 0x00100020, 0x4C4F, "Patient ID"},
      {"upper-case X, single quotes, no spaces", "{0X0010,0X0020,'LO',\"Patient ID\"}\n", true, 0x00100020, 0x4C4F, "Patient ID"},
      {"escaped quote in the description", "{ 0x0008, 0x0016, \"UI\", \"SOP \\\"Class\\\" UID\" },\n", true,
       0x00080016, TypeUI, "SOP \"Class\" UID"},
      {"description runs to the line end", "{ 0x0008, 0x0016, \"UI\", \"SOP Class UID\n", true, 0x00080016, TypeUI,
       "SOP Class UID"},
      {"ends before the type letters", "{ 0x0008, 0x0016,\n", false, 0, 0, ""},
      {"one type letter", "{ 0x0008, 0x0016, \"U\n", false, 0, 0, ""},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    RTC rtc(1, nullptr);
    ASSERT_EQ(c.loaded, rtc.LoadFile(Write("brace.txt", c.line).c_str()) != 0);
    if (!c.loaded) continue;
    ASSERT_EQ(1u, rtc.Table->Count);
    EXPECT_EQ(c.key, rtc.Table->Keys[0]);
    EXPECT_EQ(c.typeCode, rtc.GetTypeCode(uint16_t(c.key >> 16), uint16_t(c.key)));
    EXPECT_EQ(c.keyword, Keyword(rtc, uint16_t(c.key >> 16), uint16_t(c.key)));
  }
}

TEST_F(RTCTest, CommentsBlankLinesAndTitlesAreIgnored) {
  // Only the line for (0010,0020) may load. The first character decides what a line is, so the
  // leading spaces disqualify the (0010,0010) line although the rest looks like an entry, and the
  // slashes hide the brace entry.
  RTC rtc(1, Write("dict.txt",
                   "# a comment\n"
                   "\n"
                   "Data dictionary of a test\n"
                   "  (0010,0010) VR=\"PN\" indented, so not a tag line\n"
                   "(0010,0020) VR=\"LO\" Keyword=\"PatientID\"\n"
                   "// { 0x0008, 0x0016, \"UI\", \"x\" }\n")
                 .c_str());
  ASSERT_NE(nullptr, rtc.Table);
  EXPECT_EQ(1u, rtc.Table->Count);
  EXPECT_EQ(TypeLO, rtc.GetTypeCode(0x0010, 0x0020));
  EXPECT_EQ(0, rtc.GetTypeCode(0x0010, 0x0010));
}

// Each read takes at most 1019 characters; the rest of a longer line is read
// as a line of its own and classified by its own first character.
TEST_F(RTCTest, OverlongLinesAreReadInPieces) {
  // The tag and the padding take 11 + 1010 = 1021 characters, so the first read of 1019 holds a
  // tag but no marker. The next piece begins with the two spaces left over and is no tag line
  // either, so (0010,0010) must not load.
  std::string markerTooFar = "(0010,0010)" + std::string(1010, ' ') + " VR=\"PN\"\n";
  // The comment is exactly 1 + 1018 = 1019 characters and fills one read. The following piece
  // therefore starts at the opening parenthesis and is taken as an ordinary tag line. One space
  // more or less would break the case.
  std::string secondPiece = "#" + std::string(1018, ' ') + "(0010,0020) VR=\"LO\"\n";
  // The 3000 letters are read in three pieces, each starting with x, and so add nothing to the
  // count.
  RTC rtc(1, Write("long.txt", markerTooFar + secondPiece + std::string(3000, 'x') + "\n").c_str());
  ASSERT_NE(nullptr, rtc.Table);
  EXPECT_EQ(1u, rtc.Table->Count);
  EXPECT_EQ(TypeLO, rtc.GetTypeCode(0x0010, 0x0020));
  EXPECT_EQ(0, rtc.GetTypeCode(0x0010, 0x0010));
}

TEST_F(RTCTest, KeywordCopiesStayInsideTheCallersBuffer) {
  std::string keyword(600, 'K');
  RTC rtc(1, Write("dict.txt", "(0010,0010) VR=\"PN\" Keyword=\"" + keyword + "\"\n").c_str());
  // Larger than the 256 bytes GetTypeCode may fill, so that a write past that limit lands in the
  // '#' bytes and is seen, not in unrelated stack memory.
  char buffer[300];
  memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(TypePN, rtc.GetTypeCode(0x0010, 0x0010, buffer));
  // 600 characters are cut to 255, with the terminator at index 255. The loop below then starts at
  // 256, the first byte that must be untouched.
  EXPECT_EQ(std::string(255, 'K'), std::string(buffer));
  for (size_t i = 256; i < sizeof buffer; ++i) ASSERT_EQ('#', buffer[i]) << i;
}

TEST_F(RTCTest, WithoutDescriptionsTypeCodesRemainAndKeywordsAreEmpty) {
  std::string path = Write("dict.txt",
                           "(0010,0010) VR=\"PN\" Keyword=\"PatientName\"\n"
                           "{ 0x0010, 0x0020, \"LO\", \"Patient ID\" }\n");
  // The first argument of 0 tells the dictionary not to keep descriptions; it applies to tag lines
  // and brace entries alike.
  RTC rtc(0, path.c_str());
  char description[256] = "left over";
  EXPECT_EQ(TypePN, rtc.GetTypeCode(0x0010, 0x0010, description));
  EXPECT_STREQ("", description);
  // The call above has emptied the buffer, so it is filled again; otherwise the second check would
  // pass even if GetTypeCode wrote nothing.
  strcpy(description, "left over");
  EXPECT_EQ(TypeLO, rtc.GetTypeCode(0x0010, 0x0020, description));
  EXPECT_STREQ("", description);
  for (uint32_t i = 0; i < rtc.Table->Count; ++i) EXPECT_EQ(nullptr, rtc.Table->Entries[i].Description);
  RTCElement entry{0, 0, 0, "PatientName"};
  // Keyword search compares against the stored descriptions, so with none kept even a name that
  // stands in the file is not found.
  EXPECT_FALSE(rtc.FindKeyword(entry));
}

TEST_F(RTCTest, EntriesListedOutOfOrderAreFound) {
  // The file order is deliberately not the key order. Lookups must work from the sorted table,
  // whichever place an entry had in the file.
  RTC rtc(1, Write("dict.txt",
                   "(0008,0016) VR=\"UI\" Keyword=\"SOPClassUID\"\n"
                   "(0002,0010) VR=\"UI\" Keyword=\"TransferSyntaxUID\"\n"
                   "(FFFE,E000) VR=\"OB\" Keyword=\"HighGroup\"\n"
                   "{ 0x0000, 0x0000, \"UL\", \"CommandGroupLength\" }\n"
                   "(0000,0100) VR=\"US\" Keyword=\"CommandField\"\n")
                 .c_str());
  ASSERT_NE(nullptr, rtc.Table);
  EXPECT_EQ(TypeUI, rtc.GetTypeCode(0x0008, 0x0016));
  EXPECT_EQ("SOPClassUID", Keyword(rtc, 0x0008, 0x0016));
  EXPECT_EQ(TypeUI, rtc.GetTypeCode(0x0002, 0x0010));
  EXPECT_EQ("TransferSyntaxUID", Keyword(rtc, 0x0002, 0x0010));
  EXPECT_EQ(TypeOB, rtc.GetTypeCode(0xFFFE, 0xE000));  // unsigned order: above 0x7FFF
  EXPECT_EQ(TypeUL, rtc.GetTypeCode(0x0000, 0x0000));
  EXPECT_EQ(TypeUS, rtc.GetTypeCode(0x0000, 0x0100));
  // Two kinds of miss: a key that would lie between existing entries, and one above the last
  // entry, where a search could run off the end.
  EXPECT_EQ(0, rtc.GetTypeCode(0x0008, 0x0018));
  EXPECT_EQ(0, rtc.GetTypeCode(0xFFFF, 0xFFFF));
  const uint32_t sorted[] = {0x00000000, 0x00000100, 0x00020010, 0x00080016, 0xFFFEE000};
  ASSERT_EQ(5u, rtc.Table->Count);
  // Keys and Entries are parallel arrays, so index i must mean the same tag in both. Sorting one
  // without the other would return the type code of a different element.
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(sorted[i], rtc.Table->Keys[i]);
    EXPECT_EQ(sorted[i], (uint32_t(rtc.Table->Entries[i].Group) << 16) | rtc.Table->Entries[i].Element);
  }
}

TEST_F(RTCTest, ShuffledDictionaryIsSortedAndEveryEntryFound) {
  std::string text;
  const uint32_t count = 997;  // prime: i * 389 mod count visits every i once
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t n = (i * 389) % count;
    char line[64];
    // The group grows with n, so the keys are distinct and their sorted order is the order of n.
    // For i = 1, n is 389 and the line is (0285,048F) with VR "ZO": 0x100 + 389 = 0x285, 389 * 3 =
    // 0x48F, 389 % 26 = 25 and 389 / 26 = 14.
    snprintf(line, sizeof line, "(%04X,%04X) VR=\"%c%c\"\n", 0x0100 + n, n * 3, 'A' + n % 26, 'A' + n / 26 % 26);
    text += line;
  }
  RTC rtc(1, Write("dict.txt", text).c_str());
  ASSERT_NE(nullptr, rtc.Table);
  ASSERT_EQ(count, rtc.Table->Count);
  // The strict comparison also rules out a key that was stored twice in place of another.
  for (uint32_t i = 1; i < count; ++i) ASSERT_LT(rtc.Table->Keys[i - 1], rtc.Table->Keys[i]);
  for (uint32_t n = 0; n < count; ++n)
    ASSERT_EQ(MakeTypeCode(char('A' + n % 26), char('A' + n / 26 % 26)), rtc.GetTypeCode(uint16_t(0x0100 + n), uint16_t(n * 3)));
}

TEST_F(RTCTest, FailedOrEmptyLoadKeepsThePreviousTable) {
  RTC rtc(1, Write("good.txt", "(0010,0010) VR=\"PN\" Keyword=\"PatientName\"\n").c_str());
  ASSERT_NE(nullptr, rtc.Table);
  // Comparing this pointer later shows that a failed load leaves the very same table in place, not
  // an equal copy.
  RTCTable* before = rtc.Table;
  // A readable file that yields no entry is a failed load too. Its tag line has no VR marker, so
  // the count stays at zero and the table must not be swapped for an empty one.
  EXPECT_FALSE(rtc.LoadFile(Write("empty.txt", "# nothing here\n\n(0010,0020) no marker\n").c_str()));
  EXPECT_FALSE(rtc.LoadFile(Write("zero.txt", "").c_str()));
  EXPECT_FALSE(rtc.LoadFile(Path("missing.txt").c_str()));
  EXPECT_FALSE(rtc.LoadBinary(Path("missing.bin").c_str()));
  EXPECT_FALSE(rtc.LoadFile(nullptr));
  EXPECT_EQ(before, rtc.Table);
  EXPECT_EQ(TypePN, rtc.GetTypeCode(0x0010, 0x0010));
  EXPECT_EQ("PatientName", Keyword(rtc, 0x0010, 0x0010));

  EXPECT_TRUE(rtc.LoadFile(Write("other.txt", "(0010,0020) VR=\"LO\"\n").c_str()));
  EXPECT_EQ(0, rtc.GetTypeCode(0x0010, 0x0010));  // a successful load replaces the whole table
  EXPECT_EQ(TypeLO, rtc.GetTypeCode(0x0010, 0x0020));
}

TEST_F(RTCTest, EmptyDictionaryAnswersNothing) {
  RTC rtc(1, nullptr);
  EXPECT_EQ(nullptr, rtc.Table);
  char description[256] = "left over";
  // A lookup without a table must still empty the caller's buffer; if it returned early, the old
  // text would be taken for a keyword.
  EXPECT_EQ(0, rtc.GetTypeCode(0x0010, 0x0010, description));
  EXPECT_STREQ("", description);
  RTCElement entry{0, 0, 0, "PatientName"};
  EXPECT_FALSE(rtc.FindKeyword(entry));
  // Clearing succeeds when there is nothing to clear.
  EXPECT_TRUE(rtc.Clear());
  EXPECT_EQ(1, GlobalRTC.KeepDescriptions);
}

TEST_F(RTCTest, ClearEmptiesTheDictionary) {
  RTC rtc(1, Write("dict.txt", "(0010,0010) VR=\"PN\" Keyword=\"PatientName\"\n").c_str());
  EXPECT_TRUE(rtc.Clear());
  EXPECT_EQ(nullptr, rtc.Table);
  EXPECT_EQ(0, rtc.GetTypeCode(0x0010, 0x0010));
}

TEST_F(RTCTest, FindKeywordTakesTheFirstExactMatchInKeyOrder) {
  // "Twice" stands first in the file under (0010,0020), but (0008,0050) has the lower key and must
  // win. The last entry has no keyword, so a search that reaches it has to step over a null
  // Description.
  RTC rtc(1, Write("dict.txt",
                   "(0010,0020) VR=\"LO\" Keyword=\"Twice\"\n"
                   "(0008,0050) VR=\"SH\" Keyword=\"Twice\"\n"
                   "(0010,0010) VR=\"PN\" Keyword=\"PatientName\"\n"
                   "(0010,0030) VR=\"DA\"\n")
                 .c_str());
  RTCElement entry{0, 0, 0, "Twice"};
  ASSERT_TRUE(rtc.FindKeyword(entry));
  EXPECT_EQ(0x0008, entry.Group);
  EXPECT_EQ(0x0050, entry.Element);
  EXPECT_EQ(TypeSH, entry.TypeCode);

  RTCElement name{0, 0, 0, "PatientName"};
  ASSERT_TRUE(rtc.FindKeyword(name));
  EXPECT_EQ(0x0010, name.Group);
  EXPECT_EQ(0x0010, name.Element);
  EXPECT_EQ(TypePN, name.TypeCode);

  // A wrong case, a prefix and a trailing space must not match, nor may the empty string match the
  // entry that has no keyword.
  for (const char* miss : {"patientname", "PatientNam", "PatientName ", ""}) {
    // The values 1, 2, 3 are markers: a miss must leave the caller's fields as they were.
    RTCElement absent{1, 2, 3, miss};
    EXPECT_FALSE(rtc.FindKeyword(absent)) << miss;
    EXPECT_EQ(1, absent.Group);
    EXPECT_EQ(2, absent.Element);
    EXPECT_EQ(3, absent.TypeCode);
  }
  RTCElement none{0, 0, 0, nullptr};
  EXPECT_FALSE(rtc.FindKeyword(none));
}

// --- binary form --------------------------------------------------------

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  // Writes the lowest byte first whatever the byte order of the host: 1028 is 0x404 and becomes 04
  // 04 00 00. The vector must already reach to at + 4, since nothing is appended here.
  for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
}

// A two-entry dictionary in the binary form, written out field by field:
// header (magic, CR LF, count 2, keys at 1028 size 8, entries at 1036 size
// 24, keywords at 1060 size 20), keys, records, keywords.
std::vector<uint8_t> TwoEntryImage(bool keywords) {
  // The header is zero wherever no field is set. The blocks follow without gaps: two keys of 4
  // bytes end at 1036, and two records of 12 bytes end at 1060, where the keywords start.
  std::vector<uint8_t> bytes(1028, 0);
  memcpy(bytes.data(), "#!BinRTC\r\n", 10);
  Put32(bytes, 12, 2);
  Put32(bytes, 16, 1028);
  Put32(bytes, 20, 8);
  Put32(bytes, 24, 1036);
  Put32(bytes, 28, 24);
  // Without keywords both the offset and the size are zero, and the image ends after the records
  // at 1060 bytes.
  Put32(bytes, 32, keywords ? 1060 : 0);
  Put32(bytes, 36, keywords ? 20 : 0);
  const uint8_t blocks[] = {
      0x00, 0x00, 0x00, 0x00,  0x10, 0x00, 0x10, 0x00,  // keys 00000000, 00100010
      0x00, 0x00, 0x00, 0x00, 0x4C, 0x55, 0, 0, 0, 0, 0, 0,  // (0000,0000) UL stored as 4C 55
      0x10, 0x00, 0x10, 0x00, 0x4E, 0x50, 0, 0, 0, 0, 0, 0,  // (0010,0010) PN stored as 4E 50
  };
  for (uint8_t b : blocks) bytes.push_back(b);
  if (keywords) {
    const char text[] = "\0PatientName\0Extra32";  // empty keyword, keyword, then 7 bytes past the 2 texts
    // 1 + 11 + 1 + 7 = 20 bytes. The terminator that C adds to the literal is left out, so the
    // block ends without a zero byte.
    for (size_t i = 0; i < 20; ++i) bytes.push_back(uint8_t(text[i]));
  }
  return bytes;
}

// The same two entries as TwoEntryImage but in reverse order, so that writing them has to sort by
// key first.
const char TwoEntryText[] =
    "(0010,0010) VR=\"PN\" Keyword=\"PatientName\"\n"
    "(0000,0000) VR=\"UL\"\n";

TEST_F(RTCTest, WriteBinaryProducesTheExactLayout) {
  std::string text = Write("dict.txt", TwoEntryText);
  // WriteBinary returns 0 for success, the opposite sense of the load functions.
  ASSERT_EQ(0, RTC::WriteBinary(text.c_str(), Path("with.bin").c_str(), 1));
  ASSERT_EQ(0, RTC::WriteBinary(text.c_str(), Path("without.bin").c_str(), 0));

  std::vector<uint8_t> with = TwoEntryImage(true);
  with.resize(with.size() - 7);  // the keyword block holds exactly "" and "PatientName"
  // The size field must shrink along with the block: 1 byte for the empty text and 12 for
  // "PatientName" with its terminator.
  Put32(with, 36, 13);
  EXPECT_EQ(with, Bytes(ReadFile(Path("with.bin"))));
  EXPECT_EQ(TwoEntryImage(false), Bytes(ReadFile(Path("without.bin"))));
}

TEST_F(RTCTest, BinaryFormAnswersAsTheTextFormDoes) {
  std::string text = Write("dict.txt",
                           "(0010,0010) VR=\"PN\" Keyword=\"PatientName\"\n"
                           "{ 0x0010, 0x0020, \"LO\", \"Patient ID\" }\n"
                           "(0000,0000) VR=\"UL\" Keyword=\"CommandGroupLength\"\n"
                           "(0008,0016) VR=\"UI\"\n"
                           "(7FE0,0010) VR=\"OW\" Keyword=\"PixelData\"\n");
  // The binary file is named .txt on purpose: LoadFile must choose the form by the content, not by
  // the name.
  std::string binary = Path("dd.txt");
  ASSERT_EQ(0, RTC::WriteBinary(text.c_str(), binary.c_str(), 1));
  RTC fromText(1, text.c_str());
  RTC fromFile(1, binary.c_str());  // LoadFile sees "#!BinRTC" and reads the binary form
  RTC fromBinary(1, nullptr);
  ASSERT_TRUE(fromBinary.LoadBinary(binary.c_str()));
  std::string image = ReadFile(binary);
  RTC fromImage(1, nullptr);
  ASSERT_TRUE(fromImage.LoadImage(image.data(), uint32_t(image.size())));

  // The text form is the reference here. Each way of loading the binary form must give the same
  // count, keys, type codes and keywords, including the empty keyword of (0008,0016).
  for (RTC* loaded : {&fromFile, &fromBinary, &fromImage}) {
    ASSERT_NE(nullptr, loaded->Table);
    ASSERT_EQ(fromText.Table->Count, loaded->Table->Count);
    for (uint32_t i = 0; i < fromText.Table->Count; ++i) {
      const RTCElement& e = fromText.Table->Entries[i];
      EXPECT_EQ(fromText.Table->Keys[i], loaded->Table->Keys[i]);
      EXPECT_EQ(e.TypeCode, loaded->GetTypeCode(e.Group, e.Element));
      EXPECT_EQ(Keyword(fromText, e.Group, e.Element), Keyword(*loaded, e.Group, e.Element));
    }
    RTCElement entry{0, 0, 0, "Patient ID"};
    ASSERT_TRUE(loaded->FindKeyword(entry));
    EXPECT_EQ(0x0020, entry.Element);
  }
  EXPECT_EQ(0, fromFile.GetTypeCode(0x0010, 0x0030));

  // The file does contain keywords; with the first argument 0 they are dropped while the type
  // codes remain.
  RTC withoutKeywords(0, binary.c_str());
  EXPECT_EQ(TypePN, withoutKeywords.GetTypeCode(0x0010, 0x0010));
  EXPECT_EQ("", Keyword(withoutKeywords, 0x0010, 0x0010));
}

TEST_F(RTCTest, BinaryImageWrittenByHandLoads) {
  // This image does not come from WriteBinary, so a mistake shared by writer and reader would
  // still show. Its keyword block ends in bytes that belong to no entry, and these must be
  // tolerated.
  std::vector<uint8_t> image = TwoEntryImage(true);
  RTC rtc(1, nullptr);
  ASSERT_TRUE(rtc.LoadImage(image.data(), uint32_t(image.size())));
  EXPECT_EQ(TypeUL, rtc.GetTypeCode(0x0000, 0x0000));
  EXPECT_EQ("", Keyword(rtc, 0x0000, 0x0000));
  EXPECT_EQ(TypePN, rtc.GetTypeCode(0x0010, 0x0010));
  EXPECT_EQ("PatientName", Keyword(rtc, 0x0010, 0x0010));
}

// Every cut of a valid image and every inconsistent header is refused, and
// the table loaded before stays.
TEST_F(RTCTest, DamagedBinaryImagesAreRefused) {
  RTC rtc(1, Write("good.txt", "(0020,000D) VR=\"UI\"\n").c_str());
  RTCTable* before = rtc.Table;
  std::vector<uint8_t> good = TwoEntryImage(true);
  for (size_t cut = 0; cut < good.size(); ++cut) {
    // Copied into a vector of exactly the cut size, so that a read past the cut leaves the heap
    // block and a sanitizer can report it. The full image is 1080 bytes, and the keyword block
    // reaches to its very end, so even a cut of one byte must be refused.
    std::vector<uint8_t> cutImage(good.begin(), good.begin() + cut);
    ASSERT_FALSE(rtc.LoadImage(cutImage.data(), uint32_t(cut))) << cut;
  }
  // One header or key field to overwrite: a 32-bit value placed at this offset in a copy of the
  // valid image.
  struct Damage {
    const char* name;
    size_t at;
    uint32_t value;
  };
  // Several values are chosen to defeat 32-bit arithmetic. A count of 0x40000000 times 4 bytes
  // wraps to 0, and offset 0xFFFFFFFF plus 20 wraps to 19, so both would seem to fit. Others miss
  // by little: 1060 + 21 = 1081 is one byte past the 1080 of the image. The last row makes the
  // first key larger than the second, which would mislead a search that relies on order.
  const Damage damages[] = {
      {"no entries", 12, 0},
      {"count beyond the image", 12, 0x40000000},
      {"key block size short", 20, 4},
      {"key block past the end", 16, 0xFFFFFFF0},
      {"entry block size short", 28, 12},
      {"entry block past the end", 24, 1060},
      {"keyword block past the end", 36, 21},
      {"keyword block offset wraps", 32, 0xFFFFFFFF},
      {"keys out of order", 1028, 0x00200000},
  };
  for (const Damage& d : damages) {
    std::vector<uint8_t> image = good;
    Put32(image, d.at, d.value);
    EXPECT_FALSE(rtc.LoadImage(image.data(), uint32_t(image.size()))) << d.name;
    std::string path = Path("damaged.bin");
    WriteFile(path, std::string(image.begin(), image.end()));
    // The same damage goes through LoadFile, which must not fall back to reading the file as text
    // once the binary form is refused.
    EXPECT_FALSE(rtc.LoadFile(path.c_str())) << d.name;
  }
  std::vector<uint8_t> badMagic = good;
  // Index 7 is the final C of "#!BinRTC", so the comparison has to cover the whole mark.
  badMagic[7] = 'c';
  EXPECT_FALSE(rtc.LoadImage(badMagic.data(), uint32_t(badMagic.size())));
  // The size claims data that a null pointer cannot supply, so the pointer has to be tested before
  // the header is read.
  EXPECT_FALSE(rtc.LoadImage(nullptr, 5000));
  EXPECT_EQ(before, rtc.Table);
  EXPECT_EQ(TypeUI, rtc.GetTypeCode(0x0020, 0x000D));

  // A keyword block cut inside its texts leaves the rest without keywords.
  std::vector<uint8_t> cutKeywords = good;
  // Here the size field is cut along with the data, so the header is consistent and the image
  // loads. The six bytes hold the empty text and "Patie" without a terminator; that unfinished
  // keyword is dropped, not returned in part.
  cutKeywords.resize(1060 + 6);
  Put32(cutKeywords, 36, 6);
  ASSERT_TRUE(rtc.LoadImage(cutKeywords.data(), uint32_t(cutKeywords.size())));
  EXPECT_EQ(TypePN, rtc.GetTypeCode(0x0010, 0x0010));
  EXPECT_EQ("", Keyword(rtc, 0x0010, 0x0010));
}

TEST_F(RTCTest, WriteBinaryReportsWhatFailed) {
  std::string text = Write("dict.txt", TwoEntryText);
  // Result 1 means that the input gave no dictionary, because it is missing or has no entries; 2
  // means that the output could not be written. With 1 the output file must not even be created.
  EXPECT_EQ(1, RTC::WriteBinary(Path("missing.txt").c_str(), Path("out.bin").c_str(), 1));
  EXPECT_EQ(1, RTC::WriteBinary(Write("empty.txt", "# none\n").c_str(), Path("out.bin").c_str(), 1));
  EXPECT_FALSE(std::filesystem::exists(Path("out.bin")));
  EXPECT_EQ(2, RTC::WriteBinary(text.c_str(), Path("no/such/dir/out.bin").c_str(), 1));
  // The output path is an existing directory, which cannot be opened for writing.
  EXPECT_EQ(2, RTC::WriteBinary(text.c_str(), dir_.c_str(), 1));
  if (std::filesystem::exists("/dev/full")) {  // a failed write is a failure, and a device is not removed
    EXPECT_EQ(2, RTC::WriteBinary(text.c_str(), "/dev/full", 1));
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
  }
}

// --- type codes of elements ----------------------------------------------

TEST_F(RTCTest, FillTypeCodeSetsOnlyAnUnknownCode) {
  RTC empty(1, nullptr);
  VR vr(0x0010, 0x0010, 0, 0);
  EXPECT_FALSE(empty.FillTypeCode(&vr));
  EXPECT_EQ(0, vr.TypeCode);

  RTC rtc(1, Write("dict.txt", "(0010,0010) VR=\"PN\"\n").c_str());
  // The same element as above, still without a code, is filled once the dictionary has its tag.
  EXPECT_TRUE(rtc.FillTypeCode(&vr));
  EXPECT_EQ(TypePN, vr.TypeCode);
  VR known(0x0010, 0x0010, 0, 0);
  // A code set beforehand wins over the dictionary, which says PN. The call still returns true,
  // since the element has a code afterwards.
  known.TypeCode = TypeLO;
  EXPECT_TRUE(rtc.FillTypeCode(&known));
  EXPECT_EQ(TypeLO, known.TypeCode);
  VR unknown(0x0010, 0x0040, 0, 0);
  EXPECT_FALSE(rtc.FillTypeCode(&unknown));
  EXPECT_EQ(0, unknown.TypeCode);
  EXPECT_FALSE(rtc.FillTypeCode(nullptr));

  // An entry without type letters (possible in the binary form) fills nothing.
  std::vector<uint8_t> image = TwoEntryImage(true);
  // Records start at 1036 and take 12 bytes each, so the second begins at 1048; its type code
  // follows the 2-byte group and the 2-byte element, at 1052.
  image[1052] = image[1053] = 0;  // type code of (0010,0010)
  ASSERT_TRUE(rtc.LoadImage(image.data(), uint32_t(image.size())));
  VR noLetters(0x0010, 0x0010, 0, 0);
  EXPECT_FALSE(rtc.FillTypeCode(&noLetters));
  EXPECT_EQ(0, noLetters.TypeCode);
}

TEST_F(RTCTest, FillTypeCodesKeepsEveryElement) {
  RTC rtc(1, Write("dict.txt",
                   "(0010,0010) VR=\"PN\"\n"
                   "(0008,0016) VR=\"UI\"\n")
                 .c_str());
  DICOMDataObject object;
  // Pushed out of tag order; the expected list below shows that the object hands its elements out
  // in order all the same.
  object.Push(new VR(0x0010, 0x0010, 4, 1));
  object.Push(new VR(0x0008, 0x0016, 2, 1));
  VR* preset = new VR(0x0008, 0x0018, 2, 1);
  preset->TypeCode = TypeUI;
  object.Push(preset);
  object.Push(new VR(0x0009, 0x0010, 2, 1));  // not in the dictionary
  // The call succeeds although (0009,0010) stays without a code: an unknown element is not an
  // error and must not be lost.
  EXPECT_TRUE(rtc.FillTypeCodes(&object));

  struct Expected {
    uint16_t group, element, typeCode;
  };
  // Seven elements from four pushes: each group also has a length element (gggg,0000). This
  // dictionary has no entry for those, so their UL does not come from it.
  const Expected expected[] = {{0x0008, 0x0000, TypeUL}, {0x0008, 0x0016, TypeUI}, {0x0008, 0x0018, TypeUI},
                               {0x0009, 0x0000, TypeUL}, {0x0009, 0x0010, 0},      {0x0010, 0x0000, TypeUL},
                               {0x0010, 0x0010, TypePN}};
  // Pop passes the element to the caller, and unique_ptr deletes it even when an assertion leaves
  // the loop early.
  for (const Expected& e : expected) {
    std::unique_ptr<VR> vr(object.Pop());
    ASSERT_NE(nullptr, vr.get());
    EXPECT_EQ(e.group, vr->Group);
    EXPECT_EQ(e.element, vr->Element);
    EXPECT_EQ(e.typeCode, vr->TypeCode) << std::hex << e.group << "," << e.element;
  }
  EXPECT_EQ(nullptr, object.Pop());
}

// --- the project's dictionary --------------------------------------------

TEST_F(RTCTest, GeneratedDictionaryKnowsThePublicTags) {
  // DIMSEKIT_SOURCE_DIR is a macro that the build has to define as a string literal.
  std::string text = std::string(DIMSEKIT_SOURCE_DIR) + "/data/dictionary.txt";
  RTC fromText(1, text.c_str());
  ASSERT_NE(nullptr, fromText.Table) << text;
  std::string binary = Path("dd.txt");
  ASSERT_EQ(0, RTC::WriteBinary(text.c_str(), binary.c_str(), 1));
  RTC fromBinary(1, binary.c_str());
  ASSERT_NE(nullptr, fromBinary.Table);
  ASSERT_EQ(fromText.Table->Count, fromBinary.Table->Count);
  // A lower bound and not an exact count, so the dictionary can gain tags without a change here,
  // while a mostly empty one still fails.
  EXPECT_GT(fromText.Table->Count, 5000u);

  struct Known {
    uint16_t group, element, typeCode;
    const char* keyword;
    uint16_t firstGroup;  // group FindKeyword gives: the first of a repeating range
  };
  // Rows from the repeating groups carry two different groups. (6002,3000) is looked up as such,
  // but OverlayData occurs first under 6000, so FindKeyword answers 6000. Group501ELength names
  // its own group and so leads back to 501E.
  const Known known[] = {
      {0x0000, 0x0000, TypeUL, "CommandGroupLength", 0x0000},
      {0x0000, 0x0100, TypeUS, "CommandField", 0x0000},
      {0x0000, 0x0600, TypeAE, "MoveDestination", 0x0000},
      {0x0000, 0x1030, TypeAE, "MoveOriginatorApplicationEntityTitle", 0x0000},
      {0x0000, 0x1031, TypeUS, "MoveOriginatorMessageID", 0x0000},
      {0x0002, 0x0000, TypeUL, "FileMetaInformationGroupLength", 0x0002},
      {0x0002, 0x0010, TypeUI, "TransferSyntaxUID", 0x0002},
      {0x0008, 0x0000, TypeUL, "Group0008Length", 0x0008},
      {0x0008, 0x0016, TypeUI, "SOPClassUID", 0x0008},
      {0x0010, 0x0010, TypePN, "PatientName", 0x0010},
      {0x0010, 0x0020, TypeLO, "PatientID", 0x0010},
      {0x0028, 0x0106, TypeUS, "SmallestImagePixelValue", 0x0028},  // US or SS: the first
      {0x0028, 0x3006, TypeOW, "LUTData", 0x0028},                  // US or OW: the long form
      {0x5000, 0x3000, TypeOB, "CurveData", 0x5000},
      {0x501E, 0x0000, TypeUL, "Group501ELength", 0x501E},
      {0x6002, 0x3000, TypeOB, "OverlayData", 0x6000},
      {0x601E, 0x0010, TypeUS, "OverlayRows", 0x6000},
      {0x7FE0, 0x0010, TypeOB, "PixelData", 0x7FE0},
  };
  // Both forms are checked against the same list, so a loss on the way through the binary file
  // shows up as a difference here.
  for (RTC* rtc : {&fromText, &fromBinary}) {
    for (const Known& k : known) {
      SCOPED_TRACE(k.keyword);
      EXPECT_EQ(k.typeCode, rtc->GetTypeCode(k.group, k.element));
      EXPECT_EQ(k.keyword, Keyword(*rtc, k.group, k.element));
      RTCElement entry{0, 0, 0, k.keyword};
      ASSERT_TRUE(rtc->FindKeyword(entry));
      EXPECT_EQ(k.firstGroup, entry.Group);
      EXPECT_EQ(k.element, entry.Element);
    }
    EXPECT_EQ(0, rtc->GetTypeCode(0x6001, 0x3000));  // odd groups are private
    EXPECT_EQ(0, rtc->GetTypeCode(0x6020, 0x3000));  // past the repeating range
  }
}

}  // namespace

}  // namespace dimsekit
