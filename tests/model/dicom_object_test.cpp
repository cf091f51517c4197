// DICOMObject: Push and Pop with generated group lengths, the building and
// popping states, sequence items, value access by tag, in-place changes that
// keep group lengths true, DeleteVR, and tag lists.
#include <dimsekit/model/dicom_object.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/model/model_test_support.h"

namespace dimsekit {

namespace {

using model_test::MakeElement;
using model_test::ValueOf;

// Checks DICOMObject mainly by what a whole Pop cycle yields: tests fill an object with PushAll,
// act on it, and drain it with PopAll into Popped copies that can be compared and printed.
// Generated group lengths are held against worked numbers or recounted by ExpectGroupLengthsMatch.
// Draining empties the object, so whatever is read by tag has to be read first. A cycle lasts
// until Pop returns null, and pushes are refused until then. An accepted Push hands the element or
// item to the object, while a refused one leaves it with the test.
struct Tag {
  uint16_t group, element;
  bool operator==(const Tag& other) const { return group == other.group && element == other.element; }
};

// Lets gtest print a tag readably in failures. "(0008,0016)" and its terminator take 12 of the 16
// bytes.
std::ostream& operator<<(std::ostream& out, const Tag& tag) {
  char text[16];
  std::snprintf(text, sizeof text, "(%04X,%04X)", tag.group, tag.element);
  return out << text;
}

struct Pushed {
  uint16_t group, element;
  // Raw value bytes. A plain literal ends at its first zero byte, so values that contain zeros are
  // built with an explicit length.
  std::string value;
};

// One popped element: tag, length, value, and the number of items it carries.
struct Popped {
  Tag tag;
  uint32_t length;
  std::string value;
  // Only the number of items is kept, so equal Popped lists say nothing about what the items
  // contain.
  uint32_t items;
  bool operator==(const Popped& other) const {
    return tag == other.tag && length == other.length && value == other.value && items == other.items;
  }
};

std::ostream& operator<<(std::ostream& out, const Popped& p) {
  return out << p.tag << " length " << p.length << " items " << p.items;
}

// A failed ASSERT leaves this helper only; the calling test goes on.
void PushAll(DICOMObject& object, const std::vector<Pushed>& elements) {
  for (const Pushed& p : elements) ASSERT_TRUE(object.Push(MakeElement(p.group, p.element, p.value)));
}

// Drains the object (one whole Pop cycle) and deletes what it pops.
std::vector<Popped> PopAll(DICOMObject& object) {
  std::vector<Popped> out;
  // The null that ends this loop also ends the pop cycle, so the object accepts pushes again
  // afterwards.
  while (std::unique_ptr<VR> vr{object.Pop()}) {
    // Items and value are read here because the element is deleted at the end of each pass.
    uint32_t items = vr->SequenceItems ? vr->SequenceItems->GetSize() : 0;
    out.push_back({{vr->Group, vr->Element}, vr->Length, ValueOf(vr.get()), items});
  }
  return out;
}

std::vector<Tag> TagsOf(const std::vector<Popped>& popped) {
  std::vector<Tag> tags;
  for (const Popped& p : popped) tags.push_back(p.tag);
  return tags;
}

// Puts the little endian value together byte by byte: 0C 00 00 00 gives 12. The casts to uint8_t
// keep bytes from 80H up from being sign-extended. EXPECT is used because ASSERT cannot stand in a
// function that returns a value.
uint32_t GroupLengthValue(const Popped& p) {
  EXPECT_EQ(0, p.tag.element);
  EXPECT_EQ(4u, p.length);
  return static_cast<uint32_t>(static_cast<uint8_t>(p.value[0])) | static_cast<uint8_t>(p.value[1]) << 8 |
         static_cast<uint8_t>(p.value[2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(p.value[3])) << 24;
}

// Pops the object and checks every generated group length against what the
// popped elements of the group (none of them with items) occupy: 8 header
// bytes plus the value padded to even.
void ExpectGroupLengthsMatch(DICOMObject& object) {
  std::vector<Popped> popped = PopAll(object);
  ASSERT_FALSE(popped.empty());
  // i stands on a group's length element while j runs over the rest of that group. A three-byte
  // value such as "DOE" counts 3 + 1 + 8 = 12.
  for (size_t i = 0; i < popped.size();) {
    ASSERT_EQ(0, popped[i].tag.element) << "group length first, at " << popped[i].tag;
    uint32_t generated = GroupLengthValue(popped[i]);
    uint32_t counted = 0;
    size_t j = i + 1;
    for (; j < popped.size() && popped[j].tag.group == popped[i].tag.group; ++j)
      counted += popped[j].length + (popped[j].length & 1) + 8;
    EXPECT_EQ(counted, generated) << "group " << popped[i].tag;
    i = j;
  }
  // Each pop takes its share off Length, so a drained object has to be back at zero.
  EXPECT_EQ(0, object.Length);
}

struct OrderCase {
  const char* name;
  std::vector<Pushed> pushes;
  std::vector<Tag> expected;
};

// The 8000H case matters because such numbers would sort first if they were compared as signed
// 16-bit values. The falling-order case makes each new element the smallest of its group, apart
// from the last one.
TEST(DICOMObjectTest, PopYieldsEachGroupLengthThenItsElementsInUnsignedTagOrder) {
  const OrderCase cases[] = {
      {"two groups",
       {{0x0010, 0x0010, "DOE^JOHN"}, {0x0008, 0x0016, "1.2"}, {0x0010, 0x0020, "42"}},
       {{0x0008, 0x0000}, {0x0008, 0x0016}, {0x0010, 0x0000}, {0x0010, 0x0010}, {0x0010, 0x0020}}},
      {"groups and elements from 8000H sort last",
       {{0x8001, 0x0010, "A"}, {0x7FE0, 0x0010, "PX"}, {0x8000, 0x0002, "B"}, {0x0009, 0x8000, "C"},
        {0x0008, 0x0016, "1.2"}, {0x0009, 0x0010, "D"}},
       {{0x0008, 0x0000}, {0x0008, 0x0016}, {0x0009, 0x0000}, {0x0009, 0x0010}, {0x0009, 0x8000},
        {0x7FE0, 0x0000}, {0x7FE0, 0x0010}, {0x8000, 0x0000}, {0x8000, 0x0002}, {0x8001, 0x0000},
        {0x8001, 0x0010}}},
      {"a pushed group length is replaced by the computed one",
       {{0x0008, 0x0000, "\xFF\xFF\xFF\xFF"}, {0x0008, 0x0016, "1.2"}},
       {{0x0008, 0x0000}, {0x0008, 0x0016}}},
      {"many elements of one group pushed in falling order",
       {{0x0020, 0x0013, "1"}, {0x0020, 0x0011, "2"}, {0x0020, 0x000E, "3"}, {0x0020, 0x000D, "4"},
        {0x0020, 0x0010, "5"}},
       {{0x0020, 0x0000}, {0x0020, 0x000D}, {0x0020, 0x000E}, {0x0020, 0x0010}, {0x0020, 0x0011},
        {0x0020, 0x0013}}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    DICOMDataObject object;
    PushAll(object, c.pushes);
    std::vector<Popped> popped = PopAll(object);
    EXPECT_EQ(c.expected, TagsOf(popped));
    EXPECT_EQ(nullptr, object.Pop()) << "a drained object stays empty";
  }
}

TEST(DICOMObjectTest, GeneratedGroupLengthIsAnOwnedFourByteUL) {
  DICOMCommandObject object;
  object.Push(MakeElement(0x0000, 0x0000, "\x01\x02\x03\x04"));  // deleted at once, and counted nowhere
  // The length is given because the literal alone would end at its zero byte and yield one byte
  // instead of two.
  object.Push(MakeElement(0x0000, 0x0100, std::string("\x30\x00", 2)));
  std::unique_ptr<VR> groupLength(object.Pop());
  ASSERT_NE(nullptr, groupLength);
  EXPECT_EQ(0x0000, groupLength->Group);
  EXPECT_EQ(0x0000, groupLength->Element);
  EXPECT_EQ(4u, groupLength->Length);
  EXPECT_EQ(TypeUL, groupLength->TypeCode);
  EXPECT_TRUE(groupLength->OwnsValue);
  // 8 header bytes plus the 2-byte value. Had the pushed group length been counted too, this would
  // be 22.
  EXPECT_EQ(10u, groupLength->GetUInt32());
  // Continues the cycle begun above, where the group length was already taken.
  EXPECT_EQ(1u, PopAll(object).size());  // the element, then the end of the cycle
}

struct LengthCase {
  const char* name;
  std::vector<Pushed> pushes;
  std::vector<uint32_t> groupLengths;  // generated values, in group order
};

TEST(DICOMObjectTest, GroupLengthsCountHeaderAndPaddedValue) {
  // In the last case "1.2" and "1.23" both occupy 4 + 8 bytes, so group 0008 comes to 24, although
  // its second element is pushed after group 0010 was begun.
  const LengthCase cases[] = {
      {"one element of length 3", {{0x0010, 0x0010, "ABC"}}, {12}},
      {"lengths 4 and 0", {{0x0010, 0x0010, "ABCD"}, {0x0010, 0x0020, ""}}, {20}},
      {"two groups", {{0x0008, 0x0016, "1.2"}, {0x0010, 0x0010, "ABCD"}, {0x0008, 0x0018, "1.23"}}, {24, 12}},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.name);
    DICOMDataObject object;
    PushAll(object, c.pushes);
    int32_t expectedObjectLength = 0;
    // Every group also brings its own length element, 8 header bytes and a 4-byte value. The
    // two-group case therefore expects 24 + 12 + 2 * 12 = 60.
    for (uint32_t g : c.groupLengths) expectedObjectLength += 12 + g;
    EXPECT_EQ(expectedObjectLength, object.Length);
    std::vector<uint32_t> generated;
    for (const Popped& p : PopAll(object))
      if (p.tag.element == 0) generated.push_back(GroupLengthValue(p));
    EXPECT_EQ(c.groupLengths, generated);
    EXPECT_EQ(0, object.Length);
  }
}

TEST(DICOMObjectTest, UndefinedLengthBecomesZeroOnPush) {
  DICOMDataObject object;
  VR* sequence = new VR(0x0008, 0x1115, 0, 0);
  // The mark for an undefined length. Added into the group length as a number it would ruin the
  // sum, so Push has to replace it.
  sequence->Length = 0xFFFFFFFFu;
  ASSERT_TRUE(object.Push(sequence));
  // The pointer may still be used here, as the object holds the element until PopAll deletes it.
  EXPECT_EQ(0u, sequence->Length);
  std::vector<Popped> popped = PopAll(object);
  ASSERT_EQ(2u, popped.size());
  EXPECT_EQ(8u, GroupLengthValue(popped[0]));
  EXPECT_EQ(0u, popped[1].length);
}

TEST(DICOMObjectTest, ElementsWithEqualTagsAreAllKeptAndPoppedTogether) {
  DICOMDataObject object;
  PushAll(object, {{0x0010, 0x0010, "A"}, {0x0010, 0x0020, "ID"}, {0x0010, 0x0010, "BB"}, {0x0008, 0x0016, "1"}});
  std::vector<Popped> popped = PopAll(object);
  // Four elements and two group lengths. The pair with equal tags stands at 3 and 4, right after
  // the length of group 0010 at 2.
  ASSERT_EQ(6u, popped.size());
  EXPECT_EQ((Tag{0x0010, 0x0010}), popped[3].tag);
  EXPECT_EQ((Tag{0x0010, 0x0010}), popped[4].tag);
  // Shows that both values survived without fixing which of them comes first.
  EXPECT_NE(popped[3].value, popped[4].value);
  EXPECT_EQ((Tag{0x0010, 0x0020}), popped[5].tag);
  EXPECT_EQ(10u + 10u + 10u, GroupLengthValue(popped[2]));
}

TEST(DICOMObjectTest, PushIsRefusedDuringAPopCycleAndAcceptedAfterIt) {
  DICOMDataObject object;
  PushAll(object, {{0x0010, 0x0010, "AB"}, {0x0010, 0x0020, "CD"}});
  // This first pop yields the length of group 0010 and puts the object into the popping state.
  std::unique_ptr<VR> first(object.Pop());
  EXPECT_TRUE(object.InPopCycle);
  EXPECT_EQ(nullptr, object.GetVR(0x0010, 0x0020)) << "nothing is found while popping";

  std::unique_ptr<VR> refused(MakeElement(0x0008, 0x0016, "1.2"));
  EXPECT_FALSE(object.Push(refused.get()));  // the caller keeps it
  std::unique_ptr<DICOMDataObject> item(new DICOMDataObject());
  EXPECT_FALSE(object.Push(item.get()));
  // Setting a missing element would have to create it, and that is refused during a cycle just
  // like a direct push; 0 reports it.
  EXPECT_EQ(0, object.SetString(0x0008, 0x0060, "MR", TypeCS, 1));

  std::vector<Popped> rest = PopAll(object);
  // Only the two elements are left, and neither refused push has left a trace between them.
  EXPECT_EQ((std::vector<Tag>{{0x0010, 0x0010}, {0x0010, 0x0020}}), TagsOf(rest));
  EXPECT_FALSE(object.InPopCycle);

  EXPECT_TRUE(object.Push(refused.release()));
  EXPECT_EQ((std::vector<Tag>{{0x0008, 0x0000}, {0x0008, 0x0016}}), TagsOf(PopAll(object)));
}

// A group holding a sequence of one item: the sequence element (length 0)
// counts 8, the sequence 16, the item its Length + 16.
DICOMDataObject* MakeSampleWithSequence() {
  DICOMDataObject* object = new DICOMDataObject();
  // Includes two elements with the same tag (0010,0010), so users of this sample also cover
  // duplicates.
  PushAll(*object, {{0x0010, 0x0010, "DOE^JOHN^ "}, {0x0008, 0x0016, "1.2.3"}, {0x0010, 0x0010, "X"}});
  object->Push(new VR(0x0008, 0x1115, 0, 0));
  DICOMDataObject* item = new DICOMDataObject();
  PushAll(*item, {{0x0008, 0x1150, "1.2"}, {0x0010, 0x0010, "ROE^JANE"}});
  // An item goes to the element pushed last, so it has to follow the sequence element directly.
  // After the push of (0020,000D) below, that element would be the last one instead.
  object->Push(item);
  object->Push(MakeElement(0x0020, 0x000D, "1.2.840"));
  return object;
}

TEST(DICOMObjectTest, SequenceItemsAddToTheGroupOfTheirElement) {
  std::unique_ptr<DICOMDataObject> object(MakeSampleWithSequence());
  // Item: (0008) 12 + 12, (0010) 12 + 16 = 52.
  std::vector<Popped> popped = PopAll(*object);
  ASSERT_EQ((Tag{0x0008, 0x0000}), popped[0].tag);
  // "1.2.3" is padded to 6 and has an 8-byte header, which makes 14. The sequence adds 8 + 16 + 52
  // + 16 = 92, so the group comes to 106.
  EXPECT_EQ((6 + 8) + (0 + 8 + 16 + 52 + 16), GroupLengthValue(popped[0]));
  EXPECT_EQ((Tag{0x0008, 0x1115}), popped[2].tag);
  EXPECT_EQ(1u, popped[2].items);
  EXPECT_EQ(0, object->Length);

  // The sequence's 16 is counted once; each item adds its own Length + 16.
  DICOMDataObject twoItems;
  twoItems.Push(new VR(0x0040, 0x0275, 0, 0));
  DICOMDataObject* first = new DICOMDataObject();
  PushAll(*first, {{0x0040, 0x0009, "SPS1"}});  // 12 + 12
  EXPECT_TRUE(twoItems.Push(first));
  // Still goes to the same sequence, because pushing an item does not change which element counts
  // as the last. Being empty, it adds just its 16.
  EXPECT_TRUE(twoItems.Push(new DICOMDataObject()));
  std::vector<Popped> sequence = PopAll(twoItems);
  EXPECT_EQ(8u + 16u + (24u + 16u) + (0u + 16u), GroupLengthValue(sequence[0]));
  EXPECT_EQ(2u, sequence[1].items);

  DICOMDataObject fresh;
  // Stays owned by the test, because the push is expected to fail.
  auto orphan = std::make_unique<DICOMDataObject>();
  EXPECT_FALSE(fresh.Push(orphan.get())) << "no element to hold the item";
}

TEST(DICOMObjectTest, NonDestructiveIterationLeavesTheObjectAsItWas) {
  std::unique_ptr<DICOMDataObject> iterated(MakeSampleWithSequence());
  std::unique_ptr<DICOMDataObject> untouched(MakeSampleWithSequence());
  const int32_t lengthBefore = iterated->Length;
  DICOMDataObject scratch;
  int seen = 0;
  while (VR* vr = iterated->Pop()) {
    ++seen;
    // Each element passes straight from one object to the other. Popped group lengths go along
    // too; Push discards them and the receiving object computes its own, so they do not pile up.
    ASSERT_TRUE(scratch.Push(vr));
  }
  while (VR* vr = scratch.Pop()) ASSERT_TRUE(iterated->Push(vr));
  // Five elements and the lengths of the groups 0008, 0010 and 0020; the elements inside the item
  // are not counted.
  EXPECT_EQ(8, seen);
  EXPECT_EQ(lengthBefore, iterated->Length);
  ASSERT_NE(nullptr, iterated->GetVR(0x0020, 0x000D));
  // Drains both objects, so it has to stay the last step.
  EXPECT_EQ(PopAll(*untouched), PopAll(*iterated));
}

TEST(DICOMObjectTest, ResetDeletesEverythingAndTheObjectCanBeRefilled) {
  std::unique_ptr<DICOMObject> object(MakeSampleWithSequence());
  EXPECT_TRUE(object->Reset());
  EXPECT_EQ(0, object->Length);
  EXPECT_EQ(nullptr, object->LastElement);
  EXPECT_EQ(nullptr, object->GetVR(0x0010, 0x0010));
  // An empty object gives null at once, which leaves it ready for the pushes below.
  EXPECT_EQ(nullptr, object->Pop());
  std::unique_ptr<DICOMDataObject> item(new DICOMDataObject());
  EXPECT_FALSE(object->Push(item.get())) << "Reset forgets the last element";
  PushAll(*object, {{0x0008, 0x0060, "MR"}});
  EXPECT_EQ(2u, PopAll(*object).size());
}

TEST(DICOMObjectTest, DestroyingThroughTheBaseDeletesElementsAndItems) {
  // Leaks here show up in the sanitizer and valgrind runs.
  std::unique_ptr<DICOMObject> command(new DICOMCommandObject());
  PushAll(*command, {{0x0000, 0x0100, std::string("\x30\x00", 2)}});
  std::unique_ptr<DICOMObject> halfPopped(MakeSampleWithSequence());
  // Leaves the object in the middle of a cycle: the two popped elements belong to the test, and
  // the object's destructor has to delete the rest, including the sequence's item.
  std::unique_ptr<VR> first(halfPopped->Pop()), second(halfPopped->Pop());
}

struct TextCase {
  uint16_t element;
  uint32_t max;
  const char* expected;  // null: no text
};

TEST(DICOMObjectTest, GettersReadByTagAndGiveZeroForMissingOrEmpty) {
  DICOMDataObject object;
  // Several values are shorter or longer than the type they are read as. Missing high bytes count
  // as zero and surplus bytes are ignored: the five bytes 08 00 00 00 09 read as 8 in 32 bits and
  // as 0900000008H in 64.
  PushAll(object, {{0x0028, 0x0010, "\x05"},
                   {0x0028, 0x0011, std::string("\x00\x02", 2)},
                   {0x0028, 0x0100, std::string("\x08\x00\x00\x00\x09", 5)},
                   {0x0020, 0x0013, " 1234567890123"},
                   {0x0010, 0x0010, "DOE^JOHN"},
                   {0x0010, 0x0020, ""}});
  EXPECT_EQ(5, object.GetByte(0x0028, 0x0010));
  EXPECT_EQ(5, object.GetUInt16(0x0028, 0x0010));
  EXPECT_EQ(0x0200u, object.GetUInt32(0x0028, 0x0011));
  EXPECT_EQ(8u, object.GetUInt32(0x0028, 0x0100));
  EXPECT_EQ(0x0900000008ull, object.GetUInt64(0x0028, 0x0100));
  // The leading space is skipped and nine digits are read; the whole number would not fit into 32
  // bits.
  EXPECT_EQ(123456789, object.GetInteger(0x0020, 0x0013));
  EXPECT_EQ(0, object.GetByte(0x0010, 0x0020));
  // Here the group exists without the element; in the next line the whole group is missing.
  EXPECT_EQ(0, object.GetUInt16(0x0028, 0x9999));
  EXPECT_EQ(0u, object.GetUInt32(0x6000, 0x0010));
  EXPECT_EQ(0, object.GetInteger(0x0010, 0x0020));

  // A maximum of 0 still yields an empty string, while an empty element (0020) and a missing one
  // (0030) both yield null.
  const TextCase texts[] = {{0x0010, 64, "DOE^JOHN"}, {0x0010, 3, "DOE"}, {0x0010, 0, ""},
                            {0x0020, 64, nullptr},    {0x0030, 64, nullptr}};
  for (const TextCase& t : texts) {
    char* text = object.CopyText(0x0010, t.element, t.max);
    if (t.expected) {
      ASSERT_NE(nullptr, text);
      EXPECT_STREQ(t.expected, text);
    } else {
      EXPECT_EQ(nullptr, text);
    }
    // The caller owns the copy and releases it with free, which also accepts the null of the cases
    // without text.
    std::free(text);
  }
}

struct SetterCase {
  const char* name;
  std::function<int(DICOMObject&)> set;
  // 0 means refused, 1 an existing element changed, 2 a new element created.
  int result;
  Tag tag;
  // The stored bytes including padding: "CTX" is expected as "CTX " with a space pad, while
  // "1.2.3" ends in a zero byte with the zero pad.
  std::string value;
  uint16_t typeCode;
};

TEST(DICOMObjectTest, SettersChangeOrCreateAnElementAndKeepGroupLengthsTrue) {
  // An existing element keeps its own type code whatever the caller passes, as in the growing name
  // that is set with TypeLO and stays TypePN. A 16-bit set over a 4-byte value must leave value
  // and length as they were.
  const SetterCase cases[] = {
      {"new text, odd, space pad", [](DICOMObject& o) { return o.SetString(0x0008, 0x0060, "CTX", TypeCS, 1); },
       2, {0x0008, 0x0060}, "CTX ", TypeCS},
      {"new text, odd, zero pad", [](DICOMObject& o) { return o.SetString(0x0008, 0x0018, "1.2.3", TypeUI, 0); },
       2, {0x0008, 0x0018}, std::string("1.2.3\0", 6), TypeUI},
      {"existing text grows, keeps its type",
       [](DICOMObject& o) { return o.SetString(0x0010, 0x0010, "LONGER^NAME", TypeLO, 1); }, 1, {0x0010, 0x0010},
       "LONGER^NAME ", TypePN},
      {"existing text shrinks to nothing", [](DICOMObject& o) { return o.SetString(0x0010, 0x0010, "", TypePN, 1); },
       1, {0x0010, 0x0010}, "", TypePN},
      {"16-bit over a 2-byte value", [](DICOMObject& o) { return o.SetUInt16(0x0028, 0x0010, 0x1234, TypeUS); },
       1, {0x0028, 0x0010}, "\x34\x12", TypeUS},
      {"16-bit over a 4-byte value is refused",
       [](DICOMObject& o) { return o.SetUInt16(0x0028, 0x0100, 0x1234, TypeUS); }, 0, {0x0028, 0x0100},
       "\x01\x02\x03\x04", TypeUL},
      {"new 16-bit", [](DICOMObject& o) { return o.SetUInt16(0x0028, 0x0011, 0x0200, TypeUS); }, 2,
       {0x0028, 0x0011}, std::string("\x00\x02", 2), TypeUS},
      {"new byte", [](DICOMObject& o) { return o.SetByte(0x0028, 0x0002, 3, TypeUS); }, 2, {0x0028, 0x0002},
       std::string("\x03\x00", 2), TypeUS},
      {"32-bit over a 4-byte value", [](DICOMObject& o) { return o.SetUInt32(0x0028, 0x0100, 0x0A0B0C0D, TypeUL); },
       1, {0x0028, 0x0100}, "\x0D\x0C\x0B\x0A", TypeUL},
      {"new 32-bit in a new group", [](DICOMObject& o) { return o.SetUInt32(0x0032, 0x000A, 7, TypeUL); }, 2,
       {0x0032, 0x000A}, std::string("\x07\x00\x00\x00", 4), TypeUL},
  };
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh object with the same three elements, so no case depends on an
    // earlier one.
    DICOMDataObject object;
    VR* name = MakeElement(0x0010, 0x0010, "DOE");
    name->TypeCode = TypePN;
    VR* rows = MakeElement(0x0028, 0x0010, std::string("\x00\x01", 2));
    rows->TypeCode = TypeUS;
    VR* bits = MakeElement(0x0028, 0x0100, "\x01\x02\x03\x04");
    bits->TypeCode = TypeUL;
    object.Push(name);
    object.Push(rows);
    object.Push(bits);
    EXPECT_EQ(c.result, c.set(object));
    VR* vr = object.GetVR(c.tag.group, c.tag.element);
    ASSERT_NE(nullptr, vr);
    EXPECT_EQ(c.value, ValueOf(vr));
    EXPECT_EQ(c.value.size(), vr->Length);
    EXPECT_EQ(c.typeCode, vr->TypeCode);
    // Deletes the elements by popping them, so vr must not be used after this.
    ExpectGroupLengthsMatch(object);
  }
}

TEST(DICOMObjectTest, ValuesChangedInPlaceKeepGroupLengthsTrue) {
  const struct {
    const char* name;
    // Either the object changes the value itself, or the caller changes it and then reports the
    // old length through UpdateLength. Both ways have to leave the group lengths right.
    std::function<void(DICOMObject&)> change;
  } cases[] = {
      {"SetIfAll fixing names",
       [](DICOMObject& o) {
         // The directive has 11 characters, and the added zero byte pads it to an even 12.
         std::unique_ptr<VR> directive(MakeElement(0x0010, 0x0010, std::string("[[FIX_TMS]]") + '\0'));
         EXPECT_FALSE(o.SetIfAll(directive.get()));
       }},
      {"SetIfAll with a plain value",
       [](DICOMObject& o) {
         std::unique_ptr<VR> directive(MakeElement(0x0010, 0x0020, "A MUCH LONGER PATIENT ID"));
         o.SetIfAll(directive.get());
       }},
      {"SetIfAll reducing colour",
       [](DICOMObject& o) {
         std::unique_ptr<VR> directive(MakeElement(0x7FE0, 0x0010, std::string("[[RGB_TO_MONO]]") + '\0'));
         o.SetIfAll(directive.get());
       }},
      {"caller ReAlloc then UpdateLength",
       [](DICOMObject& o) {
         VR* vr = o.GetVR(0x0010, 0x0020);
         // Has to be read before ReAlloc, since UpdateLength needs the old length to correct the
         // sums. Here "ID7" counted as 4 and 17 bytes count as 18, so the group grows by 14.
         uint32_t old = vr->Length;
         ASSERT_TRUE(vr->ReAlloc(17));
         std::memset(vr->Data, 'Z', vr->Length);
         EXPECT_TRUE(o.UpdateLength(vr, old));
       }},
      {"caller SetIf then UpdateLength",
       [](DICOMObject& o) {
         VR* vr = o.GetVR(0x7FE0, 0x0010);
         uint32_t old = vr->Length;
         std::unique_ptr<VR> directive(MakeElement(0x7FE0, 0x0010, "[[RGB_TO_MONO_PLUS]]"));
         EXPECT_TRUE(vr->SetIf(directive.get()));
         EXPECT_TRUE(o.UpdateLength(vr, old));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DICOMDataObject object;
    // The values differ in parity on purpose, three of them being even-sized or odd-sized text and
    // the last 27 bytes long, so that an error in counting the pad byte shows up in the recount.
    PushAll(object, {{0x0010, 0x0010, "DOE^JOHN^ "},
                     {0x0010, 0x0020, "ID7"},
                     {0x0010, 0x0030, "19700101"},
                     {0x7FE0, 0x0010, std::string(27, '\x40')}});
    c.change(object);
    ExpectGroupLengthsMatch(object);
  }
}

TEST(DICOMObjectTest, SetIfAllReachesIntoItemsAndKeepsTheParentGroupTrue) {
  std::unique_ptr<DICOMDataObject> object(MakeSampleWithSequence());
  std::unique_ptr<VR> directive(MakeElement(0x0010, 0x0010, std::string("[[FIX_TMS]]") + '\0'));
  // False does not mean that nothing happened: the names checked below have changed both in the
  // object and in its item.
  EXPECT_FALSE(object->SetIfAll(directive.get()));

  // The values are looked at before PopAll, because nothing is found by tag during a cycle and the
  // elements are gone after it.
  VR* sequence = object->GetVR(0x0008, 0x1115);
  ASSERT_NE(nullptr, sequence);
  DICOMObject* item = sequence->SequenceItems->Get(0);
  EXPECT_EQ("ROE,JANE", ValueOf(item->GetVR(0x0010, 0x0010)));
  EXPECT_EQ("DOE,JOHN", ValueOf(object->GetVR(0x0010, 0x0010)));

  // The item lost nothing ("ROE^JANE" and "ROE,JANE" are both 8 bytes), so
  // group 0008 keeps its length; group 0010 shrank by two ("DOE^JOHN^ " to
  // "DOE,JOHN"), and "X" became "X " (one byte, already counted as two).
  std::vector<Popped> popped = PopAll(*object);
  EXPECT_EQ((6 + 8) + (0 + 8 + 16 + 52 + 16), GroupLengthValue(popped[0]));
  // Index 3, after the length of group 0008, its one plain element and the sequence; the item's
  // elements are not popped on their own.
  ASSERT_EQ((Tag{0x0010, 0x0000}), popped[3].tag);
  EXPECT_EQ((8 + 8) + (2 + 8), GroupLengthValue(popped[3]));
}

TEST(DICOMObjectTest, UpdateLengthRefusesAnElementItDoesNotHold) {
  DICOMDataObject object;
  PushAll(object, {{0x0010, 0x0010, "DOE"}});
  // Same tag and same value as the held element, so only the identity of the pointer can tell them
  // apart.
  std::unique_ptr<VR> stranger(MakeElement(0x0010, 0x0010, "DOE"));
  EXPECT_FALSE(object.UpdateLength(stranger.get(), 3));
  EXPECT_FALSE(object.UpdateLength(nullptr, 0));
}

TEST(DICOMObjectTest, DeleteVRFromAnyPlaceKeepsOrderAndLengths) {
  // Six elements share group 0020, so deleting each in turn takes one out of every position in
  // that group. Deleting the only element of group 0008 removes a whole group.
  const std::vector<Pushed> pushes = {{0x0020, 0x0013, "1"},  {0x0020, 0x0011, "22"}, {0x0020, 0x000E, "333"},
                                      {0x0020, 0x000D, "4444"}, {0x0020, 0x0010, "5"}, {0x0020, 0x0012, "66"},
                                      {0x0008, 0x0016, "1.2"}};
  for (const Pushed& victim : pushes) {
    SCOPED_TRACE(::testing::Message() << (Tag{victim.group, victim.element}));
    DICOMDataObject object;
    PushAll(object, pushes);
    // Serves only to name the tag. It lives on the stack and is never handed to the object.
    VR tag(victim.group, victim.element, 0, 0);
    EXPECT_TRUE(object.DeleteVR(&tag));
    EXPECT_EQ(nullptr, object.GetVR(victim.group, victim.element));
    // Cleared whichever element was deleted, so that a later item cannot be attached to one that
    // is gone.
    EXPECT_EQ(nullptr, object.LastElement);
    std::vector<Tag> expected;
    for (const Pushed& p : pushes)
      if (!(p.group == victim.group && p.element == victim.element)) expected.push_back({p.group, p.element});
    // Pops come in tag order, so the expected list needs the same order. The tags are all
    // distinct, which leaves one possible result.
    std::sort(expected.begin(), expected.end(), [](const Tag& a, const Tag& b) {
      return a.group != b.group ? a.group < b.group : a.element < b.element;
    });
    std::vector<Tag> popped;
    for (const Popped& p : PopAll(object))
      if (p.tag.element != 0) popped.push_back(p.tag);
    EXPECT_EQ(expected, popped);
  }
}

TEST(DICOMObjectTest, DeleteVRRemovesAnEmptiedGroupAndRefusesWhilePopping) {
  DICOMDataObject object;
  PushAll(object, {{0x0008, 0x0016, "1.2"}, {0x0010, 0x0010, "DOE"}, {0x0010, 0x0020, "ID"}});
  const int32_t withGroup8 = object.Length;
  VR* held = object.GetVR(0x0008, 0x0016);
  EXPECT_TRUE(object.DeleteVR(held));  // the element itself may serve as the tag
  // 12 for the element ("1.2" padded to 4, plus 8) and 12 for the length element of the group that
  // disappears with it.
  EXPECT_EQ(withGroup8 - 12 - 12, object.Length);
  // A new tag object is needed, because held points to an element that has just been deleted.
  VR absent(0x0008, 0x0016, 0, 0);
  EXPECT_FALSE(object.DeleteVR(&absent));
  EXPECT_FALSE(object.DeleteVR(nullptr));

  std::unique_ptr<VR> first(object.Pop());
  VR name(0x0010, 0x0010, 0, 0);
  EXPECT_FALSE(object.DeleteVR(&name));
  // "DOE" counts 12 and "ID" counts 10. The refused deletion must not have changed what was
  // already computed, nor the elements still to come.
  EXPECT_EQ(12u + 10u, first->GetUInt32());
  std::vector<Popped> rest = PopAll(object);
  EXPECT_EQ((std::vector<Tag>{{0x0010, 0x0010}, {0x0010, 0x0020}}), TagsOf(rest));
  EXPECT_EQ(0, object.Length);
}

TEST(DICOMObjectTest, BuildTagListListsTagsInOrderAndKeepsTheSource) {
  DICOMDataObject source;
  PushAll(source, {{0x0010, 0x0010, "DOE"}, {0x0008, 0x0016, "1.2"}});
  const int32_t length = source.Length;
  std::unique_ptr<VR> list(BuildTagList(0x0000, 0x1005, &source));
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(0x0000, list->Group);
  EXPECT_EQ(0x1005, list->Element);
  // Each tag takes four bytes, group before element, both little endian: (0008,0016) becomes 08 00
  // 16 00. Generated group lengths are not listed.
  EXPECT_EQ(std::string("\x08\x00\x16\x00\x10\x00\x10\x00", 8), ValueOf(list.get()));
  EXPECT_EQ(8u, list->Length);
  EXPECT_EQ(length, source.Length);
  EXPECT_EQ("DOE", ValueOf(source.GetVR(0x0010, 0x0010)));
  // Two elements and two group lengths, so listing the tags has taken nothing out of the source.
  EXPECT_EQ(4u, PopAll(source).size());

  // Without a source the result is still an element, with length 0 and no data, so the caller gets
  // something to use and delete.
  std::unique_ptr<VR> none(BuildTagList(0x0000, 0x1005, nullptr));
  EXPECT_EQ(0u, none->Length);
  EXPECT_EQ(nullptr, none->Data);
  DICOMDataObject empty;
  std::unique_ptr<VR> fromEmpty(BuildTagList(0x0000, 0x1005, &empty));
  EXPECT_EQ(0u, fromEmpty->Length);
}

TEST(DICOMObjectTest, ExpandTagListPushesAnEmptyElementPerTag) {
  // Three tags of four bytes, (0010,0020), (0008,0016) and (0010,0010), deliberately out of order;
  // the target object sorts them as they are pushed.
  std::unique_ptr<VR> list(MakeElement(0x0000, 0x1005, std::string("\x10\x00\x20\x00\x08\x00\x16\x00\x10\x00\x10\x00", 12)));
  DICOMDataObject target;
  EXPECT_TRUE(ExpandTagList(list.get(), &target));
  std::vector<Popped> popped = PopAll(target);
  EXPECT_EQ((std::vector<Tag>{{0x0008, 0x0000}, {0x0008, 0x0016}, {0x0010, 0x0000}, {0x0010, 0x0010},
                              {0x0010, 0x0020}}),
            TagsOf(popped));
  EXPECT_EQ(0u, popped[1].length);
  // Just the 8-byte header of one empty element.
  EXPECT_EQ(8u, GroupLengthValue(popped[0]));

  VR empty(0x0000, 0x1005, 0, 0);
  // Claims 8 bytes without having a buffer, so checking the length alone would not be enough.
  VR noBuffer(0x0000, 0x1005, 8, nullptr, 0);
  EXPECT_FALSE(ExpandTagList(nullptr, &target));
  EXPECT_FALSE(ExpandTagList(&empty, &target));
  EXPECT_FALSE(ExpandTagList(&noBuffer, &target));
  // PopAll drained the target above, so null here shows that none of the three refused lists
  // pushed anything.
  EXPECT_EQ(nullptr, target.Pop()) << "nothing pushed";
}

}  // namespace

}  // namespace dimsekit
