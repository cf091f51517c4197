// VR: construction and buffer ownership, ReAlloc, the little-endian value
// readers, and SetIf with plain values and its three directives.
#include <dimsekit/model/vr.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/model/model_test_support.h"
#include <dimsekit/model/dicom_object.h>

namespace dimsekit {

namespace {

using model_test::AddressSpaceLimit;
using model_test::HugeLength;
using model_test::MakeElement;
using model_test::ReportCatcher;
using model_test::ValueOf;

struct ConstructCase {
  const char* name;
  uint32_t length;
  // Nonzero asks the constructor for a buffer; 0 sets only the length.
  int allocate;
  uint32_t expectedLength;
  bool hasBuffer;
};

TEST(VRTest, AllocatingConstructorRoundsToEvenAndZeroesTheAddedPad) {
  // Rounding applies without a buffer too: 5 becomes 6. The undefined length 0xFFFFFFFF is odd,
  // but rounding it up would wrap to 0, so it is kept and no buffer is allocated for it.
  const ConstructCase cases[] = {
      {"odd, allocated", 3, 1, 4, true},     {"even, allocated", 4, 1, 4, true},
      {"zero, allocated", 0, 1, 0, false},   {"odd, not allocated", 5, 0, 6, false},
      {"undefined length kept", 0xFFFFFFFFu, 1, 0xFFFFFFFFu, false},
  };
  for (const ConstructCase& c : cases) {
    SCOPED_TRACE(c.name);
    VR vr(0x0010, 0x0010, c.length, c.allocate);
    EXPECT_EQ(0x0010, vr.Group);
    EXPECT_EQ(0x0010, vr.Element);
    EXPECT_EQ(c.expectedLength, vr.Length);
    EXPECT_EQ(c.hasBuffer, vr.Data != nullptr);
    // Holds even where Data is null: this constructor marks the value as owned whether or not it
    // allocates.
    EXPECT_TRUE(vr.OwnsValue);
    EXPECT_EQ(nullptr, vr.SequenceItems);
    EXPECT_EQ(0, vr.TypeCode);
    // Only the added byte is checked, for length 3 the one at index 3. The content of the rest is
    // not part of the rule.
    if (c.hasBuffer && (c.length & 1)) {
      EXPECT_EQ(0, static_cast<uint8_t*>(vr.Data)[vr.Length - 1]);
    }
  }
}

TEST(VRTest, BorrowedValueIsNeverReleased) {
  char text[] = "CALLER";  // on the stack: freeing it would be caught by the sanitizer and valgrind
  {
    // The last argument 0 marks the buffer as borrowed. The inner scope runs the destructor, and
    // the second element below tries the explicit Reset; neither may free the array.
    VR vr(0x0008, 0x0060, 6, text, 0);
    EXPECT_FALSE(vr.OwnsValue);
    EXPECT_EQ("CALLER", ValueOf(&vr));
  }
  VR vr(0x0008, 0x0060, 6, text, 0);
  vr.Reset();
  EXPECT_EQ(nullptr, vr.Data);
  EXPECT_STREQ("CALLER", text);
}

TEST(VRTest, ResetReleasesValueAndItems) {
  // vr goes at the end: a second release would be reported by the leak and double-free checks.
  std::unique_ptr<VR> vr(MakeElement(0x0008, 0x1115, "ABCD"));
  // The element owns its item list, the items in it and their elements, so Reset has to free three
  // levels. Nothing here deletes them separately.
  vr->SequenceItems = new Array<DICOMObject*>();
  DICOMDataObject* item = new DICOMDataObject();
  item->Push(MakeElement(0x0008, 0x1150, "1.2"));
  vr->SequenceItems->Add(item);
  EXPECT_TRUE(vr->Reset());
  EXPECT_EQ(nullptr, vr->Data);
  EXPECT_EQ(0u, vr->Length);
  EXPECT_FALSE(vr->OwnsValue);
  EXPECT_EQ(nullptr, vr->SequenceItems);
}

TEST(VRTest, ReAllocGivesAnOwnedEvenBuffer) {
  char text[] = "BORROWED";
  VR vr(0x0010, 0x0010, 8, text, 0);
  // The borrowed array has room for 5 bytes, yet it must be neither reused nor freed: the element
  // moves to a buffer of its own, rounded up to 6.
  EXPECT_TRUE(vr.ReAlloc(5));
  EXPECT_EQ(6u, vr.Length);
  EXPECT_TRUE(vr.OwnsValue);
  ASSERT_NE(nullptr, vr.Data);
  EXPECT_NE(static_cast<void*>(text), vr.Data);
  // Size 0 is a success that leaves no buffer, not a failed allocation.
  EXPECT_TRUE(vr.ReAlloc(0));
  EXPECT_EQ(0u, vr.Length);
  EXPECT_EQ(nullptr, vr.Data);
}

TEST(VRTest, FailedAllocationsReportAndLeaveTheElementEmpty) {
  AddressSpaceLimit limit;
  if (!limit.Active()) GTEST_SKIP() << "address-space limit not available in this build";
  ReportCatcher reports;

  // The odd length 0xEFFFFFFF is rounded up before the allocation, so the report names 0xF0000000.
  // The handler takes an int, hence the cast in the check, which gives a negative number.
  VR constructed(0x7FE0, 0x0010, HugeLength - 1, 1);
  EXPECT_EQ(nullptr, constructed.Data);
  EXPECT_EQ(0u, constructed.Length);
  EXPECT_EQ(1, reports.Level);
  EXPECT_EQ("VR: out of memory allocating %d bytes\n", reports.Format);
  EXPECT_EQ(static_cast<int>(HugeLength), reports.Value);

  std::unique_ptr<VR> vr(MakeElement(0x7FE0, 0x0010, "OLD"));
  // The old value is gone after the failure. A caller cannot go back to it and must treat the
  // element as empty.
  EXPECT_FALSE(vr->ReAlloc(HugeLength));
  EXPECT_EQ(nullptr, vr->Data);
  EXPECT_EQ(0u, vr->Length);
  EXPECT_EQ("VR:ReAlloc out of memory allocating %d bytes\n", reports.Format);
  // One report from the constructor and one from ReAlloc, as the catcher has not been reset in
  // between.
  EXPECT_EQ(2, reports.Count);

  // SetIf: plain copy of a huge source. The source borrows a small buffer
  // and only claims the size; the copy fails before anything is read.
  char small[4] = {'A', 'B', 'C', 'D'};
  VR source(0x7FE0, 0x0010, HugeLength, small, 0);
  std::unique_ptr<VR> target(MakeElement(0x7FE0, 0x0010, "OLD!"));
  EXPECT_FALSE(target->SetIf(&source));
  EXPECT_EQ(nullptr, target->Data);
  EXPECT_EQ(0u, target->Length);
  EXPECT_EQ("VR:SetIf out of memory allocating %d bytes\n", reports.Format);
  EXPECT_EQ(static_cast<int>(HugeLength), reports.Value);

  // The directives allocate their result before reading the value, so an
  // element that only claims a huge length is emptied without being read.
  const struct {
    std::string directive;
    // The size each directive requests. The name directive asks for two bytes more than the value;
    // the grey ones ask for one byte per triple, 0xF0000000 / 3 = 0x50000000, still far above the
    // limit of 256 MB.
    uint32_t asked;
  } directives[] = {{std::string("[[FIX_TMS]]") + '\0', HugeLength + 2},
                    {std::string("[[RGB_TO_MONO]]") + '\0', HugeLength / 3},
                    {"[[RGB_TO_MONO_PLUS]]", HugeLength / 3}};
  for (const auto& d : directives) {
    SCOPED_TRACE(d.directive);
    reports.Reset();
    VR claims(0x7FE0, 0x0010, HugeLength, small, 0);
    std::unique_ptr<VR> directive(MakeElement(0x7FE0, 0x0010, d.directive));
    EXPECT_FALSE(claims.SetIf(directive.get()));
    EXPECT_EQ(nullptr, claims.Data);
    EXPECT_EQ(0u, claims.Length);
    EXPECT_EQ(1, reports.Count);
    EXPECT_EQ("VR:SetIf out of memory allocating %d bytes\n", reports.Format);
    EXPECT_EQ(static_cast<int>(d.asked), reports.Value);
  }
  // The elements only borrowed this array, so their failures must neither change nor free it.
  EXPECT_STREQ("ABCD", std::string(small, 4).c_str());
}

struct ReadCase {
  const char* name;
  std::string bytes;
  uint16_t u16;
  uint32_t u32;
  uint64_t u64;
};

// Each value is held in a buffer of exactly its length, so a reader that
// takes a full width from a short value is a reported overflow.
TEST(VRTest, ReadersTakeOnlyTheBytesThatExist) {
  // Missing high bytes count as zero: 01 02 03 gives 0x030201 in 32 bits. Surplus bytes are
  // ignored, so the ninth byte of the last row appears in no result.
  const ReadCase cases[] = {
      {"empty", "", 0, 0, 0},
      {"one byte", "\x7F", 0x7F, 0x7F, 0x7F},
      {"two bytes", std::string("\x34\x12", 2), 0x1234, 0x1234, 0x1234},
      {"three bytes", "\x01\x02\x03", 0x0201, 0x030201, 0x030201},
      {"four bytes", "\x78\x56\x34\x12", 0x5678, 0x12345678, 0x12345678},
      {"nine bytes", "\x01\x02\x03\x04\x05\x06\x07\x08\x09", 0x0201, 0x04030201, 0x0807060504030201ull},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<VR> vr(MakeElement(0x0028, 0x0010, c.bytes));
    EXPECT_EQ(c.u16, vr->GetUInt16());
    EXPECT_EQ(c.u32, vr->GetUInt32());
    EXPECT_EQ(c.u64, vr->GetUInt64());
  }
  // The length alone does not prove that there is a value; the readers have to test Data as well.
  VR claimsLengthWithoutData(0x0028, 0x0010, 4, nullptr, 0);
  EXPECT_EQ(0u, claimsLengthWithoutData.GetUInt32());
  EXPECT_EQ(0, claimsLengthWithoutData.GetInteger());
}

TEST(VRTest, GetIntegerReadsAtMostTenCharacters) {
  // The values have no terminator, so parsing must stop at the length. Of "0000000012345" only the
  // first ten characters count, which gives 12, and "9999999999" is clamped to the largest int.
  const struct {
    std::string text;
    int value;
  } cases[] = {
      {"42", 42},           {" -17", -17},        {"+8 ", 8},          {"12AB", 12},
      {"1234567890123", 1234567890},              {"0000000012345", 12},
      {"9999999999", 2147483647},                 {"", 0},             {"ABC", 0},
  };
  for (const auto& c : cases) {
    std::unique_ptr<VR> vr(MakeElement(0x0020, 0x0013, c.text));
    EXPECT_EQ(c.value, vr->GetInteger()) << '"' << c.text << '"';
  }
}

TEST(VRTest, ComparesByGroupThenElementUnsigned) {
  // The element of a is larger than that of b, but the group decides first. As a signed number
  // 0x8000 would sort below the others. Lengths differ between b and d and must not matter.
  VR a(0x0008, 0xFFFF, 0, 0), b(0x0010, 0x0000, 0, 0), c(0x8000, 0x0001, 0, 0), d(0x0010, 0x0000, 2, 0);
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(b < c);
  EXPECT_TRUE(c > a);
  EXPECT_TRUE(b == d);
  EXPECT_FALSE(b < d);
}

struct SetIfCase {
  const char* name;
  std::string target;
  std::string source;
  // What SetIf returns: 1 when the value was set or the directive was applied, 0 when the
  // directive was not recognised.
  int result;
  std::string expected;
};

// The text is 11 characters, and the zero byte pads it to 12. ToGrey is padded from 15 to 16 in
// the same way, while ToWhite has an even 20 and needs none.
const std::string FixNames = std::string("[[FIX_TMS]]") + '\0';
const std::string ToGrey = std::string("[[RGB_TO_MONO]]") + '\0';
const std::string ToWhite = "[[RGB_TO_MONO_PLUS]]";

TEST(VRTest, SetIfCopiesPlainValuesAndAppliesDirectives) {
  // Grey is the mean of a triple: (0x0A + 0x14 + 0x1E) / 3 = 0x14, and 03 03 06 gives 4. Three
  // results are padded to four bytes. With ToWhite a triple of equal bytes keeps its value and
  // another becomes 0xFF. For names, ^ turns into a comma after trailing ^ and spaces are cut, and
  // an odd result gets a space. The pad byte belongs to the keyword, so the bare 15 characters of
  // [[RGB_TO_MONO]] are not recognised.
  const SetIfCase cases[] = {
      {"plain copy", "OLD", "NEWER", 1, "NEWER"},
      {"short value beginning with [[ is plain", "OLD", "[[X", 1, "[[X"},
      {"names: DOE^JOHN^ and a space", "DOE^JOHN^ ", FixNames, 1, "DOE,JOHN"},
      {"names: trailing ^^ both cut, odd padded", "SMITH^^", FixNames, 1, "SMITH "},
      {"names: inner separators", "A^B^C^", FixNames, 1, "A,B,C "},
      {"names: value grows by its pad", "A^B", FixNames, 1, "A,B "},
      {"names: nothing to cut", "DOE^JO", FixNames, 1, "DOE,JO"},
      {"names: empty value", "", FixNames, 1, ""},
      {"grey: three triples and a pad byte", std::string("\x0A\x14\x1E\x00\x00\x03\xFF\xFF\xFF", 9), ToGrey, 1,
       std::string("\x14\x01\xFF\x00", 4)},
      {"white: grey kept, colour to 255", std::string("\x07\x07\x07\x01\x02\x03\xC8\xC8\xC8", 9), ToWhite, 1,
       std::string("\x07\xFF\xC8\x00", 4)},
      {"grey: two triples, no pad, partial triple dropped", std::string("\x03\x03\x06\x09\x00\x00\x01", 7),
       ToGrey, 1, std::string("\x04\x03", 2)},
      {"grey: shorter than a triple", "AB", ToGrey, 1, "AB"},
      {"unknown directive", "KEEP", "[[NOT_A_DIRECTIVE]]", 0, "KEEP"},
      {"grey keyword with a wrong length", "KEEP", "[[RGB_TO_MONO]]", 0, "KEEP"},
  };
  for (const SetIfCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<VR> target(MakeElement(0x0010, 0x0010, c.target));
    std::unique_ptr<VR> source(MakeElement(0x0010, 0x0010, c.source));
    EXPECT_EQ(c.result, target->SetIf(source.get()));
    EXPECT_EQ(c.expected, ValueOf(target.get()));
    // The length is compared separately because a plain copy keeps an odd length as it is: "NEWER"
    // stays at 5, while directive results are padded to even.
    EXPECT_EQ(c.expected.size(), target->Length);
  }
}

TEST(VRTest, SetIfRefusesOtherTagsAndNull) {
  // Group and element must both match; each of the two other elements differs in just one of them.
  std::unique_ptr<VR> target(MakeElement(0x0010, 0x0010, "KEEP"));
  std::unique_ptr<VR> otherElement(MakeElement(0x0010, 0x0020, "NEW!"));
  std::unique_ptr<VR> otherGroup(MakeElement(0x0012, 0x0010, "NEW!"));
  EXPECT_FALSE(target->SetIf(otherElement.get()));
  EXPECT_FALSE(target->SetIf(otherGroup.get()));
  EXPECT_FALSE(target->SetIf(nullptr));
  EXPECT_EQ("KEEP", ValueOf(target.get()));
}

TEST(VRTest, SetIfWithAnEmptySourceEmptiesTheValueAndItsItems) {
  std::unique_ptr<VR> target(MakeElement(0x0008, 0x1115, "DATA"));
  target->SequenceItems = new Array<DICOMObject*>();
  target->SequenceItems->Add(new DICOMDataObject());
  // An empty source is a valid value and not a refusal: it clears the target, and the nested items
  // must go with the value.
  VR empty(0x0008, 0x1115, 0, 0);
  EXPECT_TRUE(target->SetIf(&empty));
  EXPECT_EQ(0u, target->Length);
  EXPECT_EQ(nullptr, target->Data);
  EXPECT_FALSE(target->OwnsValue);
  EXPECT_EQ(nullptr, target->SequenceItems);
}

TEST(VRTest, SetIfNeverWritesABorrowedBuffer) {
  char name[] = "DOE^JOHN^ ";
  VR target(0x0010, 0x0010, 10, name, 0);
  std::unique_ptr<VR> directive(MakeElement(0x0010, 0x0010, FixNames));
  // The result is shorter than the original and would fit in place, but the array belongs to the
  // caller. SetIf has to build the new value in a buffer of its own and then own that.
  EXPECT_TRUE(target.SetIf(directive.get()));
  EXPECT_EQ("DOE,JOHN", ValueOf(&target));
  EXPECT_TRUE(target.OwnsValue);
  EXPECT_STREQ("DOE^JOHN^ ", name);
}

TEST(VRTest, SetIfFromItselfOrASharedBufferKeepsTheValue) {
  std::unique_ptr<VR> vr(MakeElement(0x0010, 0x0020, "ID42"));
  // Freeing the old value before copying would destroy the source as well, because here both are
  // the same buffer.
  EXPECT_TRUE(vr->SetIf(vr.get()));
  EXPECT_EQ("ID42", ValueOf(vr.get()));
  // The addresses of the elements differ in this case, so comparing the two VR pointers is not
  // enough to notice the overlap. sharing must not be read afterwards, since vr may have replaced
  // the buffer.
  VR sharing(0x0010, 0x0020, vr->Length, vr->Data, 0);  // borrows vr's buffer
  EXPECT_TRUE(vr->SetIf(&sharing));
  EXPECT_EQ("ID42", ValueOf(vr.get()));
}

}  // namespace

}  // namespace dimsekit
