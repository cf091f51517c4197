// Element lines, object dumps and association dumps of the dicom program,
// each as (what is dumped -> the exact text on standard output).
//
// The dump functions are compiled into this test under names of their own,
// so that the test can call them directly without clashing with any other
// test of this executable that links the program's sources.
#define PrintVR DumpTestPrintVR
// These defines must come before tool/dump.cpp is included: they rename the definitions in it, and
// later the calls in the tests below, so both sides still meet. A define placed after the include
// would leave a test calling a name that was never compiled here.
#define PrintValue DumpTestPrintValue
#define DumpObject DumpTestDumpObject
#define PrintObject DumpTestPrintObject
#define ViewFile DumpTestViewFile
#define DumpAAssociateRQ DumpTestDumpAAssociateRQ
#define DumpAAssociateRQBrief DumpTestDumpAAssociateRQBrief
#define DumpAAssociateAC DumpTestDumpAAssociateAC
#define PrintObjectLine DumpTestPrintObjectLine
#define PrintAAssociateRJ DumpTestPrintAAssociateRJ
#include "tool/dump.cpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/tool/output_text.h"
#include <dimsekit/model/rtc.h>
#include <dimsekit/net/associate_pdus.h>

namespace dimsekit {

using namespace outputtext;
using namespace tool;

namespace {

// The entries the rows below look up; everything else is unknown.
const char TestDictionary[] =
    "# tags the dump tests know\n"
    "(0000,1005) VR=\"AT\" Keyword=\"AttributeIdentifierList\"\n"
    "(0008,0000) VR=\"UL\" Keyword=\"Group0008Length\"\n"
    "(0008,1140) VR=\"SQ\" Keyword=\"ReferencedImageSequence\"\n"
    "(0008,1150) VR=\"UI\" Keyword=\"ReferencedSOPClassUID\"\n"
    "(0010,0000) VR=\"UL\" Keyword=\"Group0010Length\"\n"
    "(0010,0010) VR=\"PN\" Keyword=\"PatientName\"\n"
    "(0018,0088) VR=\"DS\"\n"
    "(0018,6020) VR=\"SL\" Keyword=\"ReferencePixelX0\"\n"
    "(0018,9087) VR=\"FD\" Keyword=\"DiffusionBValue\"\n"
    "(0020,4000) VR=\"LT\" Keyword=\"ImageComments\"\n"
    "(0028,0010) VR=\"US\" Keyword=\"Rows\"\n"
    "(0028,0106) VR=\"SS\" Keyword=\"SmallestImagePixelValue\"\n"
    "(0042,0011) VR=\"OB\" Keyword=\"EncapsulatedDocument\"\n"
    "(0054,0000) VR=\"UL\" Keyword=\"Group0054Length\"\n"
    "(7fe0,0010) VR=\"OW\" Keyword=\"PixelData\"\n";

// Both the type code and the keyword in a dumped line come from the process-wide GlobalRTC, so
// every test that prints elements needs this fixture or one derived from it. The dictionary is
// loaded once per test suite, not per test, and the derived suites load it again for themselves.
class Dumps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string dir = MakeTempDir("dump_test");
    std::string path = dir + "/dd.txt";
    // LoadFile takes a path, so the text above goes through a real file first.
    ASSERT_TRUE(WriteFile(path, TestDictionary));
    ASSERT_TRUE(GlobalRTC.LoadFile(path.c_str()));
  }
  // GlobalRTC outlives the suite; without the clearing, later tests in the same executable would
  // find these entries in it.
  static void TearDownTestSuite() { GlobalRTC.Clear(); }
};

// An owned element holding a copy of bytes.
VR* MakeElement(uint16_t group, uint16_t element, const std::string& bytes) {
  // An empty string gives length 0 and a null value pointer, not an empty buffer. This is the case
  // the dumps print as (null).
  if (bytes.empty()) return new VR(group, element, 0, 0);
  void* value = std::malloc(bytes.size());
  std::memcpy(value, bytes.data(), bytes.size());
  return new VR(group, element, static_cast<uint32_t>(bytes.size()), value);
}

// Low byte first, whatever the byte order of the host: 512 becomes 00 02. The masks let negative
// values through as two's complement, so -5 becomes fb ff.
std::string Le16(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
  }
  return out;
}

// The list holds long long so that 0xFFFFFFFF can stand beside negative numbers without a
// narrowing error. 70000 is 0x00011170 and becomes 70 11 01 00.
std::string Le32(std::initializer_list<long long> values) {
  std::string out;
  for (long long v : values)
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xFF);
  return out;
}

// Each byte equals its own position, so the last number in a printed line tells how many bytes the
// dump read: 0a means 11.
std::string Counting(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += static_cast<char>(i);
  return out;
}

// Line is the whole expected output, line end included. Value may contain NUL bytes, so rows that
// have them must build the string with an explicit length; a plain literal would stop at the first
// NUL.
struct ElementRow {
  const char* Name;
  uint16_t Group, Element;
  std::string Value;
  std::string Line;
};

// The alphabet over and over, so a cut at the wrong place shows. It must stay above ElementRows,
// which uses it while being initialised; objects in one source file are initialised from top to
// bottom.
const std::string Letters200 = [] {
  std::string text;
  for (int i = 0; i < 200; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}();

// For unknown tags the length picks the form: two bytes give (1|1), four give [12|c], decimal then
// hex; other lengths give text or single bytes. Limits cut whole values: the first AT row has 10
// bytes, which is two tags of 4 and 2 bytes left out, and the first US row has 5 bytes, two
// numbers and one byte left out. Literals such as "\x01" "BCDEF" are split because B to F are hex
// digits and would otherwise be read as part of the escape.
const ElementRow ElementRows[] = {
    {"PN with keyword", 0x0010, 0x0010, "DOE^JOHN", "(0010, 0010, 08, PN, PatientName) \"DOE^JOHN\"\n"},
    {"no value buffer", 0x0010, 0x0010, "", "(0010, 0010, 00, PN, PatientName) (null)\n"},
    {"unknown tag, two bytes", 0x0009, 0x0010, std::string("\x01\x00", 2), "(0009, 0010, 02, Type Unknown) (1|1)\n"},
    {"unknown tag, four bytes signed", 0x0009, 0x0012, Le32({0xFFFFFFFFLL}),
     "(0009, 0012, 04, Type Unknown) [-1|ffffffff]\n"},
    {"unknown tag, text with NUL pad", 0x0009, 0x0013, std::string("ABCDEFG\0", 8),
     "(0009, 0013, 08, Type Unknown) \"ABCDEFG\"\n"},
    {"unknown tag, first byte untested", 0x0009, 0x0014, "\x01" "BCDEF", "(0009, 0014, 06, Type Unknown) \"\x01" "BCDEF\"\n"},
    {"unknown tag, bytes", 0x0009, 0x0015, std::string("\x01\x02\x03" "ABC", 6),
     "(0009, 0015, 06, Type Unknown) 01(\x01)02(\x02)03(\x03)41(A)42(B)43(C)\n"},
    {"unknown tag, at most 16 bytes", 0x0009, 0x0016, std::string(20, '\x7f'),
     "(0009, 0016, 20, Type Unknown) " + [] {
       // Sixteen groups for a value of twenty bytes: the length in the line stays 20, only the
       // listing is cut.
       std::string s;
       for (int i = 0; i < 16; ++i) s += "7f(\x7f)";
       return s;
     }() + "\n"},
    {"group length listed as UL", 0x0010, 0x0000, Le32({12}), "(0010, 0000, 04, UL, Group0010Length) 12 \n"},
    {"group length not listed", 0x0009, 0x0000, Le32({12}), "(0009, 0000, 04, Type Unknown) [12|c]\n"},
    {"type code without keyword", 0x0018, 0x0088, "2.5 ", "(0018, 0088, 04, DS, ) \"2.5 \"\n"},
    {"LT of 200 characters shows 64", 0x0020, 0x4000, Letters200,
     "(0020, 4000, 200, LT, ImageComments) \"" + Letters200.substr(0, 64) + "\"\n"},
    {"OB of 20 bytes shows 11", 0x0042, 0x0011, Counting(20),
     "(0042, 0011, 20, OB, EncapsulatedDocument) 00 01 02 03 04 05 06 07 08 09 0a \n"},
    {"AT shows whole tags only", 0x0000, 0x1005, Le16({0x0010, 0x0010, 0x0008, 0x0018, 0x0020}),
     "(0000, 1005, 10, AT, AttributeIdentifierList) (0010, 0010) (0008, 0018) \n"},
    {"AT shows at most three tags", 0x0000, 0x1005, Le16({1, 2, 3, 4, 5, 6, 7, 8}),
     "(0000, 1005, 16, AT, AttributeIdentifierList) (0001, 0002) (0003, 0004) (0005, 0006) \n"},
    {"US unsigned, odd byte not read", 0x0028, 0x0010, Le16({512, 65535}) + "\x07",
     "(0028, 0010, 05, US, Rows) 512 65535 \n"},
    {"US shows 11 values", 0x0028, 0x0010, Le16({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}),
     "(0028, 0010, 26, US, Rows) 1 2 3 4 5 6 7 8 9 10 11 \n"},
    {"SS signed", 0x0028, 0x0106, Le16({-5, 7}), "(0028, 0106, 04, SS, SmallestImagePixelValue) -5 7 \n"},
    {"UL shows three values, signed", 0x0054, 0x0000, Le32({1, 0xFFFFFFFFLL, 3, 4}),
     "(0054, 0000, 16, UL, Group0054Length) 1 -1 3 \n"},
    {"SL signed", 0x0018, 0x6020, Le32({-7, 70000}), "(0018, 6020, 08, SL, ReferencePixelX0) -7 70000 \n"},
    {"OW words in hex", 0x7fe0, 0x0010, Le16({0x1234, 0xabcd, 0x0001}),
     "(7fe0, 0010, 06, OW, PixelData) 1234 abcd 0001 \n"},
    {"FD shows no value", 0x0018, 0x9087, Counting(8), "(0018, 9087, 08, FD, DiffusionBValue) \n"},
    {"SQ", 0x0008, 0x1140, "", "(0008, 1140, 00, SQ, ReferencedImageSequence) (null)\n"},
};

// WithParamInterface is used rather than TestWithParam because Dumps already derives from
// testing::Test; TestWithParam would bring in a second Test base.
class ElementLines : public Dumps, public ::testing::WithParamInterface<ElementRow> {};

TEST_P(ElementLines, PrintVRWritesTheExactLine) {
  const ElementRow& row = GetParam();
  // PrintVR only reads the element, so the test keeps ownership and frees it here.
  std::unique_ptr<VR> vr(MakeElement(row.Group, row.Element, row.Value));
  testing::internal::CaptureStdout();
  PrintVR(vr.get());
  // This ends the capture before anything is checked, so a failure message goes to the real
  // standard output instead of into the captured text.
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, row.Line);
}

INSTANTIATE_TEST_SUITE_P(Rows, ElementLines, ::testing::ValuesIn(ElementRows), RowName<ElementRow>);

// The SQ row of the table has no value and ends in (null). Here PrintValue is called directly with
// a length of 2 to reach the other branch; the bytes themselves do not appear in the output.
TEST_F(Dumps, SequenceWithAValueSaysSequenceItem) {
  testing::internal::CaptureStdout();
  PrintValue(2, "xx", TypeSQ);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Sequence Item\n");
}

// A line whose value part is '*' matches any value (group lengths, whose
// value depends on how items are accounted for).
void ExpectLines(const std::string& out, const std::vector<std::string>& expected) {
  std::vector<std::string> lines = Lines(out);
  // The sizes are checked first because the loop indexes expected by the line number of out. A
  // failed ASSERT leaves only this function, not the test that called it.
  ASSERT_EQ(lines.size(), expected.size()) << out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& want = expected[i];
    // Only the part before the '*' is compared. A line shorter than that part is a mismatch, not
    // an error, since substr stops at the end of the string.
    if (!want.empty() && want.back() == '*')
      EXPECT_EQ(lines[i].substr(0, want.size() - 1), want.substr(0, want.size() - 1)) << "line " << i;
    else
      EXPECT_EQ(lines[i], want) << "line " << i;
  }
}

// One sequence item with a single UID element. With a four-character uid its group length is 12: 8
// bytes of element header and 4 of value.
DICOMDataObject* Item(const char* uid) {
  DICOMDataObject* item = new DICOMDataObject;
  item->Push(MakeElement(0x0008, 0x1150, uid));
  return item;
}

// The name is pushed first but expected last, because the dump follows tag order, and the group
// length lines appear although no test code pushes them. Both items are pushed right after the
// empty SQ element and are listed under it, one tab deeper.
TEST_F(Dumps, DumpObjectIndentsTwoSequenceItemsAndEmptiesTheObject) {
  DICOMDataObject object;
  object.Push(MakeElement(0x0010, 0x0010, "DOE^JOHN"));
  object.Push(MakeElement(0x0008, 0x1140, ""));
  object.Push(Item("1.2."));
  object.Push(Item("1.3."));
  testing::internal::CaptureStdout();
  DumpObject(&object, 0);
  std::string out = testing::internal::GetCapturedStdout();
  ExpectLines(out, {
                       "(0008, 0000, 04, UL, Group0008Length) *",
                       "(0008, 1140, *",
                       "> Start of Sequence",
                       "\t(0008, 0000, 04, UL, Group0008Length) 12 ",
                       "\t(0008, 1150, 04, UI, ReferencedSOPClassUID) \"1.2.\"",
                       "> End of Sequence",
                       "> Start of Sequence",
                       "\t(0008, 0000, 04, UL, Group0008Length) 12 ",
                       "\t(0008, 1150, 04, UI, ReferencedSOPClassUID) \"1.3.\"",
                       "> End of Sequence",
                       "(0010, 0000, 04, UL, Group0010Length) 16 ",
                       "(0010, 0010, 08, PN, PatientName) \"DOE^JOHN\"",
                   });
  // DumpObject takes the elements out as it prints them, so nothing is left to pop. Code that
  // still needs the object must use PrintObject.
  EXPECT_EQ(object.Pop(), nullptr);
}

// Printing twice with the same result shows that nothing was removed or reordered. The length of
// group 0028 is 10, 8 bytes of header and 2 of value, and prints as [10|a] because the dictionary
// does not list that tag.
TEST_F(Dumps, PrintObjectKeepsTheElements) {
  DICOMDataObject object;
  object.Push(MakeElement(0x0010, 0x0010, "DOE^JOHN"));
  object.Push(MakeElement(0x0028, 0x0010, Le16({512})));
  testing::internal::CaptureStdout();
  PrintObject(&object);
  std::string first = testing::internal::GetCapturedStdout();
  EXPECT_EQ(first,
            "(0010, 0000, 04, UL, Group0010Length) 16 \n"
            "(0010, 0010, 08, PN, PatientName) \"DOE^JOHN\"\n"
            "(0028, 0000, 04, Type Unknown) [10|a]\n"
            "(0028, 0010, 02, US, Rows) 512 \n");
  // Only one capture of standard output may be active at a time; the first ended when its text was
  // fetched.
  testing::internal::CaptureStdout();
  PrintObject(&object);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), first);
  ASSERT_NE(object.GetVR(0x0028, 0x0010), nullptr);
  EXPECT_EQ(object.GetUInt16(0x0028, 0x0010), 512);
}

// 64 characters is the longest UID that DICOM allows. The dumps print 63 of them, so the final 5
// is missing from the expected text.
const std::string Uid64 = "1.2.840.10008.5.1.4.1.1.2.1234567890.1234567890.1234567890.12345";
const std::string Uid63 = Uid64.substr(0, 63);

// The request is built anew for each test. Its contexts are numbered in the dump by the order in
// which they are added here, starting at 0.
class AssociationDumps : public Dumps {
 protected:
  void SetUp() override {
    // If the constant were ever edited to another length, the expected cut would prove nothing; a
    // failure here keeps the test body from running.
    ASSERT_EQ(Uid64.size(), 64u);
    request.SetCallingAETitle("ME");
    request.SetCalledAETitle("PEER");
    request.ApplicationContext.Set(UID("1.2.840.10008.3.1.1.1"));
    PresentationContext verification{AbstractSyntax(UID("1.2.840.10008.1.1"))};
    TransferSyntax implicit(UID("1.2.840.10008.1.2"));
    TransferSyntax explicitLittle(UID("1.2.840.10008.1.2.1"));
    verification.AddTransferSyntax(implicit);
    verification.AddTransferSyntax(explicitLittle);
    request.AddPresentationContext(verification);
    // The same long UID serves as abstract syntax and as transfer syntax, so the cut is checked in
    // both places where a request dump prints a UID.
    PresentationContext longOne{AbstractSyntax(UID(Uid64.c_str()))};
    TransferSyntax longSyntax(UID(Uid64.c_str()));
    longOne.AddTransferSyntax(longSyntax);
    request.AddPresentationContext(longOne);
  }
  AAssociateRQ request;
};

// The titles set as ME and PEER are expected padded with blanks to 16 characters, the fixed width
// of the title fields in the PDU.
TEST_F(AssociationDumps, RequestWithTransferSyntaxesAndUIDsCutTo63) {
  testing::internal::CaptureStdout();
  DumpAAssociateRQ(request);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "A-ASSOCIATE-RQ Packet Dump\n\n"
            "\tCalling Application Title : \"ME              \"\n"
            "\tCalled Application Title : \"PEER            \"\n"
            "\tApplication Context : \"1.2.840.10008.3.1.1.1\"\n"
            "\tNumber of Proposed Presentation Contexts: 2\n"
            "\tPresentation Context 0 \"1.2.840.10008.1.1\"\n"
            "\t\tTransfer Syntax: \"1.2.840.10008.1.2\"\n"
            "\t\tTransfer Syntax: \"1.2.840.10008.1.2.1\"\n"
            "\tPresentation Context 1 \"" + Uid63 + "\"\n"
            "\t\tTransfer Syntax: \"" + Uid63 + "\"\n");
}

// Same request as in the full dump. Besides the transfer syntax lines, the empty line after the
// heading is missing too.
TEST_F(AssociationDumps, BriefRequestLeavesTransferSyntaxesOut) {
  testing::internal::CaptureStdout();
  DumpAAssociateRQBrief(request);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "A-ASSOCIATE-RQ Packet Dump\n"
            "\tCalling Application Title : \"ME              \"\n"
            "\tCalled Application Title : \"PEER            \"\n"
            "\tApplication Context : \"1.2.840.10008.3.1.1.1\"\n"
            "\tNumber of Proposed Presentation Contexts: 2\n"
            "\tPresentation Context 0 \"1.2.840.10008.1.1\"\n"
            "\tPresentation Context 1 \"" + Uid63 + "\"\n");
}

// The number in brackets is the place in the list, from 0; the ID is the one set in the answer.
// IDs 1 and 3 keep the two apart, and DICOM context IDs are odd.
TEST_F(AssociationDumps, AcceptanceListsEveryAnswer) {
  AAssociateAC acceptance;
  acceptance.SetCallingAETitle("ME");
  acceptance.SetCalledAETitle("PEER");
  acceptance.ApplicationContext.Set(UID("1.2.840.10008.3.1.1.1"));
  PresentationContextAccept first;
  first.PresentationContextID = 1;
  // In an acceptance, result 0 means that the context was accepted.
  first.Result = 0;
  first.TransferItem.Set(UID("1.2.840.10008.1.2"));
  acceptance.AddPresentationContextAccept(first);
  PresentationContextAccept second;
  second.PresentationContextID = 3;
  second.Result = 0;
  second.TransferItem.Set(UID(Uid64.c_str()));
  acceptance.AddPresentationContextAccept(second);
  testing::internal::CaptureStdout();
  DumpAAssociateAC(acceptance);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "A-ASSOCIATE-AC Packet Dump\n\n"
            "\tCalling Application Title : \"ME              \"\n"
            "\tCalled Application Title : \"PEER            \"\n"
            "\tApplication Context : \"1.2.840.10008.3.1.1.1\"\n"
            "\tNumber of Accepted Presentation Contexts: 2\n"
            "\t[0] Presentation Context ID=1\n\t\tTransfer Syntax: \"1.2.840.10008.1.2\"\n"
            "\t[1] Presentation Context ID=3\n\t\tTransfer Syntax: \"" + Uid63 + "\"\n");
}

// The report goes to standard error, so that stream is captured here. The return value is 0 even
// though the file did not load.
TEST_F(Dumps, ViewFileReportsAFileThatDoesNotLoad) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(ViewFile("/nonexistent/file.dcm"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error loading filename: /nonexistent/file.dcm\n");
}

}  // namespace

}  // namespace dimsekit
