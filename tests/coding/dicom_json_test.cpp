// The DICOM JSON of single elements, exactly: the value forms of each kind
// of VR, padding and empty values, numbers that JSON cannot write as they
// stand, and text that is not valid UTF-8.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/bytes.h"
#include <dimsekit/coding/dicom_json.h>
#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/type_code.h>
#include <dimsekit/model/vr.h>

namespace dimsekit {

namespace {

// One case: Value holds the element's raw bytes, with padding and little endian order as they
// stand in a data set, and an empty Member means that the element is written with its vr alone.
struct JSONRow {
  const char* Name;
  uint16_t TypeCode;
  Bytes Value;
  const char* Member;  // what follows "vr": "XX" inside the element's object
};

const JSONRow Rows[] = {
    {"text values split at the backslash, padding dropped", TypeCS, BytesOf("ORIGINAL\\ PRIMARY "),
     ",\n    \"Value\": [\"ORIGINAL\", \"PRIMARY\"]"},
    {"an empty value in the middle is null", TypeLO, BytesOf("A\\\\B "), ",\n    \"Value\": [\"A\", null, \"B\"]"},
    {"a value of padding only has no Value", TypeLO, BytesOf("  "), ""},
    {"LT keeps its backslash and leading spaces", TypeLT, BytesOf("  a\\b "), ",\n    \"Value\": [\"  a\\\\b\"]"},
    {"UI loses its NUL pad", TypeUI, BytesOf(std::string("1.2.3\0", 6)), ",\n    \"Value\": [\"1.2.3\"]"},
    {"person name groups", TypePN, BytesOf("Yamada^Tarou=YAMADA=yamada"),
     ",\n    \"Value\": [{\"Alphabetic\": \"Yamada^Tarou\", \"Ideographic\": \"YAMADA\", \"Phonetic\": \"yamada\"}]"},
    {"person name without its first group", TypePN, BytesOf("=YAMADA"), ",\n    \"Value\": [{\"Ideographic\": \"YAMADA\"}]"},
    {"DS as JSON numbers", TypeDS, BytesOf("1.5\\-2\\0 "), ",\n    \"Value\": [1.5, -2, 0]"},
    {"DS that JSON cannot write as it stands", TypeDS, BytesOf("+1.5\\.5 "), ",\n    \"Value\": [1.5, 0.5]"},
    {"IS that is not a number stays a string", TypeIS, BytesOf("1A"), ",\n    \"Value\": [\"1A\"]"},
    {"US little endian", TypeUS, Hex("00 02 ff ff"), ",\n    \"Value\": [512, 65535]"},
    {"SS signed", TypeSS, Hex("ff ff"), ",\n    \"Value\": [-1]"},
    {"SL signed", TypeSL, Hex("fe ff ff ff"), ",\n    \"Value\": [-2]"},
    {"FL not a number is a string", TypeFL, Hex("00 00 c0 7f 00 00 80 3f"), ",\n    \"Value\": [\"NaN\", 1]"},
    {"FD", TypeFD, Hex("00 00 00 00 00 00 f8 3f"), ",\n    \"Value\": [1.5]"},
    {"AT as a tag string", TypeAT, Hex("04 30 0c 00"), ",\n    \"Value\": [\"3004000C\"]"},
    {"OB in base64", TypeOB, Hex("01 02 03 04"), ",\n    \"InlineBinary\": \"AQIDBA==\""},
    {"UN in base64", TypeUN, Hex("ff"), ",\n    \"InlineBinary\": \"/w==\""},
    {"quotes and controls escaped", TypeLO, BytesOf("a\"b\x01"), ",\n    \"Value\": [\"a\\\"b\\u0001\"]"},
    {"UTF-8 kept, a Latin-1 byte made a code point", TypePN, Hex("c3 a9 20 e9"),
     ",\n    \"Value\": [{\"Alphabetic\": \"\xc3\xa9 \\u00e9\"}]"},
};

// Fills the element by hand rather than through SetString, so that odd lengths and stray padding
// reach the writer exactly as a row gives them. The object takes the element over, which is why
// nothing is deleted here.
std::string JSONOf(uint16_t group, uint16_t element, uint16_t typeCode, const Bytes& value) {
  DICOMDataObject object;
  VR* vr = new VR(group, element, static_cast<uint32_t>(value.size()), 1);
  // An empty vector may return a null data(), which memcpy must not be given even for zero bytes.
  if (!value.empty()) std::memcpy(vr->Data, value.data(), value.size());
  vr->Length = static_cast<uint32_t>(value.size());
  vr->TypeCode = typeCode;
  object.Push(vr);
  std::string out;
  WriteDICOMJSON(&object, nullptr, out);
  return out;
}

TEST(DICOMJSON, WritesEachKindOfValue) {
  for (const JSONRow& row : Rows) {
    // The type code packs the two letters with the first in the high byte: 0x5553 gives 'U', then
    // 'S'. The closing zero lets the array be joined as a string.
    char vr[3] = {static_cast<char>(row.TypeCode >> 8), static_cast<char>(row.TypeCode & 0xFF), 0};
    // All rows share one tag, so the vr written has to come from the element's TypeCode and not
    // from its tag.
    EXPECT_EQ(JSONOf(0x0010, 0x1000, row.TypeCode, row.Value),
              std::string("{\n  \"00101000\": {\n    \"vr\": \"") + vr + "\"" + row.Member + "\n  }\n}")
        << row.Name;
  }
}

TEST(DICOMJSON, LeavesOutGroupLengthsAndTheMetaGroupAndDrainsTheObject) {
  DICOMDataObject object;
  object.SetString(0x0002, 0x0010, "1.2.840.10008.1.2", TypeUI, 0);
  object.SetString(0x0010, 0x0020, "ID1", TypeLO, 1);
  std::string out;
  WriteDICOMJSON(&object, nullptr, out);
  EXPECT_EQ(out, "{\n  \"00100020\": {\n    \"vr\": \"LO\",\n    \"Value\": [\"ID1\"]\n  }\n}");
  // Writing takes the elements out of the object, so a caller that still needs them must keep its
  // own copy.
  EXPECT_EQ(object.Pop(), nullptr);
}

// An item belongs to the sequence element pushed just before it, so the order of the pushes
// matters. Each level indents further: items stand at 6 spaces, their elements at 8 and the
// members of those at 10.
TEST(DICOMJSON, WritesSequenceItemsAsObjects) {
  DICOMDataObject object;
  VR* sequence = new VR(0x0008, 0x1140, 0, 0);
  sequence->TypeCode = TypeSQ;
  object.Push(sequence);
  auto* item = new DICOMDataObject;
  item->SetString(0x0008, 0x1150, "1.2", TypeUI, 0);
  object.Push(item);
  object.Push(new DICOMDataObject);  // an empty item
  std::string out;
  WriteDICOMJSON(&object, nullptr, out);
  EXPECT_EQ(out,
            "{\n  \"00081140\": {\n    \"vr\": \"SQ\",\n    \"Value\": [\n"
            "      {\n        \"00081150\": {\n          \"vr\": \"UI\",\n          \"Value\": [\"1.2\"]\n        }\n      },\n"
            "      {}\n    ]\n  }\n}");
}

}  // namespace

}  // namespace dimsekit
