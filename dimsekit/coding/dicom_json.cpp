/*
 * Renders a data set as JSON by appending text to one string that is passed down through the
 * calls. WriteDICOMJSON pops the elements into owning pointers, filters them, and hands them one
 * by one to WriteElement. WriteElement settles the element's type first, since the type decides
 * which helper turns the value into text, and calls WriteDICOMJSON again for the items of a
 * sequence, so nesting in the data becomes recursion here. Binary values end in Base64; the other
 * values become finished JSON tokens that WriteValues joins without further quoting. The input is
 * consumed on the way, so an object can be written once.
 */
#include <dimsekit/coding/dicom_json.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <dimsekit/coding/element_layout.h>
#include <dimsekit/model/binary_numbers.h>
#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/little_endian.h>
#include <dimsekit/model/rtc.h>
#include <dimsekit/model/type_code.h>
#include <dimsekit/model/vr.h>

namespace dimsekit {

namespace {

// The position of a digit is the six-bit value it stands for, so the order must not change.
const char Base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void Indent(std::string& out, int level) { out.append(static_cast<size_t>(level) * 2, ' '); }

// Three bytes make 24 bits and so four digits; bytes missing at the end count as zero bits and
// their digits become '='. The single byte FF gives chunk FF0000, digits 63 and 48, hence "/w==".
// With length 0 data is not read.
std::string Base64(const uint8_t* data, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; i += 3) {
    uint32_t chunk = static_cast<uint32_t>(data[i]) << 16;
    if (i + 1 < length) chunk |= static_cast<uint32_t>(data[i + 1]) << 8;
    if (i + 2 < length) chunk |= data[i + 2];
    out += Base64Digits[(chunk >> 18) & 63];
    out += Base64Digits[(chunk >> 12) & 63];
    out += i + 1 < length ? Base64Digits[(chunk >> 6) & 63] : '=';
    out += i + 2 < length ? Base64Digits[chunk & 63] : '=';
  }
  return out;
}

// Length of the valid UTF-8 sequence at text (at most left bytes), 0 when none.
size_t UTF8Sequence(const unsigned char* text, size_t left) {
  unsigned char c = text[0];
  size_t count = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  // A sequence cut off by the end of the text counts as none, which keeps the loop below from
  // reading past left.
  if (count == 0 || count > left) return 0;
  for (size_t i = 1; i < count; ++i)
    if ((text[i] & 0xC0) != 0x80) return 0;
  return count;
}

// Texts of one value only: the backslash is a character of theirs.
bool IsSingleValuedText(uint16_t vr) { return vr == TypeLT || vr == TypeST || vr == TypeUT || vr == TypeUR; }

bool IsBulkVR(uint16_t vr) {
  switch (vr) {
    case TypeOB: case TypeOD: case TypeOF: case TypeOL: case TypeOV: case TypeOW: case TypeUN:
      return true;
    default:
      return false;
  }
}

// The values of a text, split at the backslash unless the VR holds one
// value; each without its padding (trailing spaces and NULs, leading spaces
// except for the texts whose leading spaces are significant).
std::vector<std::string> TextValues(const VR* vr, uint16_t type) {
  std::vector<std::string> values;
  const char* text = static_cast<const char*>(vr->Data);
  size_t length = vr->Data ? vr->Length : 0;
  size_t start = 0;
  // The loop runs one step past the last byte so that the end of the text closes the last value.
  // "A\" therefore gives "A" and an empty value, and an empty text gives one empty value.
  for (size_t i = 0; i <= length; ++i) {
    if (i < length && (text[i] != '\\' || IsSingleValuedText(type))) continue;
    size_t first = start, end = i;
    while (end > first && (text[end - 1] == ' ' || text[end - 1] == '\0')) --end;
    if (!IsSingleValuedText(type))
      while (first < end && text[first] == ' ') ++first;
    values.emplace_back(text + first, end - first);
    start = i + 1;
  }
  return values;
}

// A JSON number as written (optional minus, digits without a leading zero,
// optional fraction and exponent).
bool IsJSONNumber(const std::string& text) {
  size_t i = 0, n = text.size();
  if (i < n && text[i] == '-') ++i;
  if (i >= n) return false;
  // After a leading zero no further digit is taken: "007" stops at index 1 and fails the final
  // test that the whole text was used.
  if (text[i] == '0') {
    ++i;
  } else if (text[i] >= '1' && text[i] <= '9') {
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
  } else {
    return false;
  }
  if (i < n && text[i] == '.') {
    ++i;
    if (i >= n || text[i] < '0' || text[i] > '9') return false;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (i >= n || text[i] < '0' || text[i] > '9') return false;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
  }
  return i == n;
}

// JSON has no literal for NaN or the infinities, so these become strings. Otherwise 17 significant
// digits are enough to read the same double back, at the price of forms such as
// 0.10000000000000001 for 0.1.
std::string FloatText(double value) {
  if (std::isnan(value)) return "\"NaN\"";
  if (std::isinf(value)) return value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// A DS or IS value: the JSON number it reads as, "null" when empty, else
// the text as a string (a value no reader could take as a number).
std::string DecimalValue(const std::string& text) {
  if (text.empty()) return "null";
  // Passed on as written, so "1.50" keeps its last zero and long decimals are not rounded through
  // a double.
  if (IsJSONNumber(text)) return text;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  // Catches numbers that JSON's grammar refuses but strtod reads to the end: "+5" becomes 5, "007"
  // becomes 7 and ".5" becomes 0.5. A text such as "inf" is not finite and stays a string.
  if (end && *end == '\0' && std::isfinite(value)) return FloatText(value);
  return JSONString(text.data(), text.size());
}

// The place between the '=' signs picks the name of the group, so an empty group is left out
// without shifting the later ones: "A==C" gives Alphabetic "A" and Phonetic "C". Anything after a
// third '=' is dropped.
std::string PersonName(const std::string& text) {
  static const char* const Groups[] = {"Alphabetic", "Ideographic", "Phonetic"};
  std::string out = "{";
  size_t start = 0;
  for (int group = 0; group < 3 && start <= text.size(); ++group) {
    size_t end = text.find('=', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      if (out.size() > 1) out += ", ";
      out += "\"" + std::string(Groups[group]) + "\": " + JSONString(text.data() + start, end - start);
    }
    // After the last group this is one past the size, which ends the loop.
    start = end + 1;
  }
  return out + "}";
}

// The numbers of a binary VR: integers as they are, floats as FloatText writes them.
std::vector<std::string> BinaryNumbers(const VR* vr, uint16_t type) {
  std::vector<std::string> values;
  for (uint32_t i = 0, count = BinaryNumberCount(vr, type); i < count; ++i) {
    const uint64_t bits = BinaryNumberBits(vr, type, i);
    values.push_back(IsFloatingType(type) ? FloatText(FloatingValue(bits, type)) : IntegerText(bits, type));
  }
  return values;
}

// Group and element are read as two separate 16-bit numbers; reading one 32-bit number would swap
// the halves. Bytes 10 00 20 00 give "00100020". A tail of fewer than four bytes is ignored.
std::vector<std::string> TagValues(const VR* vr) {
  std::vector<std::string> values;
  const uint8_t* bytes = static_cast<const uint8_t*>(vr->Data);
  uint32_t length = vr->Data ? vr->Length : 0;
  for (uint32_t at = 0; at + 4 <= length; at += 4) {
    char text[16];
    std::snprintf(text, sizeof text, "\"%04X%04X\"", static_cast<unsigned>(ReadLittleEndian(bytes + at, 2, 2)),
                  static_cast<unsigned>(ReadLittleEndian(bytes + at + 2, 2, 2)));
    values.push_back(text);
  }
  return values;
}

// The value of encapsulated pixel data as Encapsulated_Encode writes it: an
// item per fragment (the sequence delimiter that follows is not part of
// the value).
std::vector<uint8_t> EncapsulatedBytes(VR* vr) {
  std::vector<uint8_t> bytes;
  auto header = [&bytes](uint16_t element, uint32_t length) {
    uint8_t field[8];
    StoreLittleEndian(field, ItemGroup, 2);
    StoreLittleEndian(field + 2, element, 2);
    StoreLittleEndian(field + 4, length, 4);
    bytes.insert(bytes.end(), field, field + 8);
  };
  for (uint32_t i = 0; i < vr->SequenceItems->GetSize(); ++i) {
    DICOMObject* item = vr->SequenceItems->Get(i);
    if (!item) continue;
    // Each fragment is deleted at the end of its round, so vr has no fragments left afterwards.
    while (std::unique_ptr<VR> fragment{item->Pop()}) {
      if (fragment->Group != ItemGroup || fragment->Element != ItemElement) continue;
      uint32_t length = fragment->Data ? fragment->Length : 0;
      // Item lengths must be even: a fragment of 5 bytes is announced as 6 and gets one zero byte
      // below. A fragment without data still writes its header with length 0, which keeps the item
      // count.
      header(ItemElement, length + (length & 1));
      const uint8_t* data = static_cast<const uint8_t*>(fragment->Data);
      if (length) bytes.insert(bytes.end(), data, data + length);
      if (length & 1) bytes.push_back(0);
    }
  }
  return bytes;
}

// Starts with a comma because the "vr" member always stands before it. The values must already be
// valid JSON tokens.
void WriteValues(std::string& out, const std::vector<std::string>& values, int level) {
  out += ",\n";
  Indent(out, level);
  out += "\"Value\": [";
  for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + values[i];
  out += "]";
}

// Appends one member with no comma or newline after it; the caller adds these because it knows
// whether another element follows.
void WriteElement(VR* vr, RTC* dictionary, std::string& out, int level) {
  const bool pixelData = vr->Group == PixelDataGroup && vr->Element == PixelDataElement;
  const bool encapsulated = pixelData && vr->SequenceItems;
  uint16_t type = vr->TypeCode;
  if (!type && dictionary) type = dictionary->GetTypeCode(vr->Group, vr->Element);
  // Encapsulated pixel data keeps its fragments in SequenceItems, so it can look like a sequence.
  // It must not be written as one, so a missing or SQ type becomes OB here, while another explicit
  // type stays.
  if (encapsulated && (!type || type == TypeSQ)) type = TypeOB;
  else if (vr->SequenceItems && !type) type = TypeSQ;
  if (!type) type = TypeUN;
  char name[16];
  std::snprintf(name, sizeof name, "\"%04X%04X\"", vr->Group, vr->Element);
  Indent(out, level);
  out += std::string(name) + ": {\n";
  Indent(out, level + 1);
  out += "\"vr\": \"";
  // The type code holds the two letters of the VR, the first in the high byte: 504E is "PN".
  out += static_cast<char>(type >> 8);
  out += static_cast<char>(type & 0xFF);
  out += "\"";
  if (type == TypeSQ && !encapsulated) {
    uint32_t items = vr->SequenceItems ? vr->SequenceItems->GetSize() : 0;
    if (items) {
      out += ",\n";
      Indent(out, level + 1);
      out += "\"Value\": [\n";
      for (uint32_t i = 0; i < items; ++i) {
        Indent(out, level + 2);
        // withMeta is 1 here, so the filter on the meta group acts on the outermost object only. A
        // null item is written as {} and keeps its place in the array.
        WriteDICOMJSON(vr->SequenceItems->Get(i), dictionary, out, level + 2, 1);
        out += i + 1 < items ? ",\n" : "\n";
      }
      Indent(out, level + 1);
      out += "]";
    }
  } else if (encapsulated) {
    std::vector<uint8_t> bytes = EncapsulatedBytes(vr);
    out += ",\n";
    Indent(out, level + 1);
    out += "\"InlineBinary\": \"" + Base64(bytes.data(), bytes.size()) + "\"";
  } else if (vr->Data && vr->Length) {
    std::vector<std::string> values;
    if (IsBulkVR(type)) {
      out += ",\n";
      Indent(out, level + 1);
      out += "\"InlineBinary\": \"" + Base64(static_cast<const uint8_t*>(vr->Data), vr->Length) + "\"";
    } else if (type == TypeAT) {
      WriteValues(out, TagValues(vr), level + 1);
    } else if (type == TypeUS || type == TypeSS || type == TypeUL || type == TypeSL || type == TypeFL ||
               type == TypeFD || type == TypeSV || type == TypeUV) {
      WriteValues(out, BinaryNumbers(vr, type), level + 1);
    } else {
      // An empty value among others becomes null so that the rest keep their positions: "A\\B"
      // gives "A", null, "B". A text that really reads null arrives quoted, so the check after the
      // loop cannot mistake it for an empty one.
      for (const std::string& text : TextValues(vr, type)) {
        if (type == TypeDS || type == TypeIS)
          values.push_back(DecimalValue(text));
        else if (type == TypePN)
          values.push_back(text.empty() ? "null" : PersonName(text));
        else
          values.push_back(text.empty() ? "null" : JSONString(text.data(), text.size()));
      }
      // A value of padding only is empty: no Value member.
      if (!(values.size() == 1 && values[0] == "null")) WriteValues(out, values, level + 1);
    }
  }
  out += "\n";
  Indent(out, level);
  out += "}";
}

}  // namespace

std::string JSONString(const char* text, size_t length) {
  std::string out = "\"";
  // Bytes are compared unsigned; as signed chars those from 80 up would be negative and be taken
  // for control characters.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = bytes[i];
    char escape[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (size_t count = UTF8Sequence(bytes + i, length - i)) {
      out.append(text + i, count);
      // The loop's own increment steps over the last byte of the sequence.
      i += count - 1;
    } else {
      std::snprintf(escape, sizeof escape, "\\u%04x", c);  // a Latin-1 byte
      out += escape;
    }
  }
  return out + "\"";
}

void WriteDICOMJSON(DICOMObject* object, RTC* dictionary, std::string& out, int indent, int withMeta) {
  // Gathered before anything is written, because both the {} form and the last comma depend on
  // what remains after filtering.
  std::vector<std::unique_ptr<VR>> elements;
  while (VR* vr = object ? object->Pop() : nullptr) {
    // Owned before the filters below, so that a skipped element is deleted too.
    std::unique_ptr<VR> owned(vr);
    if (vr->Element == GroupLengthElement) continue;
    if (!withMeta && vr->Group == MetaGroup) continue;
    elements.push_back(std::move(owned));
  }
  if (elements.empty()) {
    out += "{}";
    return;
  }
  // The opening brace is not indented since the caller has already placed the cursor; indent
  // applies to the closing brace, and the members go one level deeper.
  out += "{\n";
  for (size_t i = 0; i < elements.size(); ++i) {
    WriteElement(elements[i].get(), dictionary, out, indent + 1);
    out += i + 1 < elements.size() ? ",\n" : "\n";
  }
  Indent(out, indent);
  out += "}";
}

}  // namespace dimsekit
