/*
 * Turns an element's VR, keyword and value into printable text. ElementVR settles the type code,
 * and callers hand that code to the naming and value functions so that the printed VR and the
 * formatting agree. A value then takes one of three ways: numbers are decoded, bulk data is shown
 * as hex, and everything else is treated as text with control characters escaped. Elements are
 * only read, and the one thing shared is the global dictionary.
 */
#include "tool/dimsekit_cli/element_text.h"

#include <cstdio>

#include <dimsekit/model/binary_numbers.h>
#include <dimsekit/model/little_endian.h>
#include <dimsekit/model/rtc.h>
#include <dimsekit/model/type_code.h>
#include <dimsekit/model/vr.h>

namespace dimsekit::tool::cli {

namespace {

const unsigned NumbersShown = 16;  // values of a binary number VR
const unsigned BytesShown = 16;    // bytes of a bulk value

bool IsNumberVR(uint16_t type) {
  switch (type) {
    case TypeUS: case TypeSS: case TypeUL: case TypeSL: case TypeFL: case TypeFD: case TypeSV: case TypeUV:
    case TypeAT:
      return true;
    default:
      return false;
  }
}

// UN is among these because its content has no known form, so it is shown as bytes and not as
// text.
bool IsBulkVR(uint16_t type) {
  switch (type) {
    case TypeOB: case TypeOD: case TypeOF: case TypeOL: case TypeOV: case TypeOW: case TypeUN:
      return true;
    default:
      return false;
  }
}

std::string Escaped(const char* text, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    // Without the unsigned cast, bytes from 0x80 up could be negative and be escaped as control
    // characters. They pass through unchanged, which keeps multi-byte text whole; 0x1B becomes
    // \x1b.
    unsigned char c = static_cast<unsigned char>(text[i]);
    char escape[8];
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Numbers(const VR* vr, uint16_t type) {
  std::string out;
  const uint32_t count = BinaryNumberCount(vr, type);
  for (uint32_t i = 0; i < count; ++i) {
    // Reached only when a further value exists: 16 values print in full, while 17 print the first
    // 16 and then "\...".
    if (i == NumbersShown) return out + "\\...";
    if (i) out += '\\';
    // For AT the group is in the low 16 bits and the element in the next 16: 0x00200010 prints as
    // (0010,0020).
    const uint64_t bits = BinaryNumberBits(vr, type, i);
    char text[48];
    if (type == TypeAT)
      std::snprintf(text, sizeof text, "(%04x,%04x)", static_cast<unsigned>(bits & 0xFFFF),
                    static_cast<unsigned>(bits >> 16));
    else if (IsFloatingType(type))
      std::snprintf(text, sizeof text, "%g", FloatingValue(bits, type));
    else
      std::snprintf(text, sizeof text, "%s", IntegerText(bits, type).c_str());
    out += text;
  }
  return out;
}

std::string Bulk(const VR* vr, uint16_t type) {
  const uint8_t* bytes = static_cast<const uint8_t*>(vr->Data);
  uint32_t length = vr->Data ? vr->Length : 0;
  std::string out;
  char text[8];
  if (type == TypeOW) {
    // Words are read as little endian, so the bytes 34 12 print as 1234. The at + 2 test keeps
    // each read inside the value, and the limit counts bytes, which makes at most 8 words.
    for (uint32_t at = 0; at + 2 <= length && at < BytesShown; at += 2) {
      std::snprintf(text, sizeof text, "%s%04x", at ? " " : "", static_cast<unsigned>(ReadLittleEndian(bytes + at, 2, 2)));
      out += text;
    }
  } else {
    for (uint32_t at = 0; at < length && at < BytesShown; ++at) {
      std::snprintf(text, sizeof text, "%s%02x", at ? " " : "", bytes[at]);
      out += text;
    }
  }
  if (length > BytesShown) out += " ...";
  return out;
}

// The text without trailing spaces and NULs.
size_t TrimmedLength(const VR* vr) {
  const char* text = static_cast<const char*>(vr->Data);
  size_t length = vr->Data ? vr->Length : 0;
  while (length && (text[length - 1] == ' ' || text[length - 1] == '\0')) --length;
  return length;
}

}  // namespace

// The element's own code wins, then the dictionary's. With neither, the presence of items decides
// between SQ and UN, so the result is never 0.
uint16_t ElementVR(const VR* vr) {
  if (vr->TypeCode) return vr->TypeCode;
  uint16_t type = GlobalRTC.GetTypeCode(vr->Group, vr->Element);
  if (type) return type;
  return vr->SequenceItems ? TypeSQ : TypeUN;
}

// The code packs the two letters with the first in the high byte: 0x504E gives "PN".
std::string VRName(uint16_t typeCode) {
  char name[3] = {static_cast<char>(typeCode >> 8), static_cast<char>(typeCode & 0xFF), 0};
  return name;
}

std::string Keyword(uint16_t group, uint16_t element) {
  char keyword[256];
  // Terminated at the start and again at the end, so the buffer is a valid string whatever the
  // lookup writes, and an empty one means no keyword. Odd groups are private in DICOM, hence the
  // two fallbacks.
  keyword[0] = '\0';
  GlobalRTC.GetTypeCode(group, element, keyword);
  keyword[sizeof keyword - 1] = '\0';
  if (keyword[0]) return keyword;
  return (group & 1) ? "(private)" : "(unknown)";
}

std::string DumpValue(const VR* vr, uint16_t typeCode, size_t textLimit) {
  if (!vr->Data || vr->Length == 0) return "";
  if (IsNumberVR(typeCode)) return Numbers(vr, typeCode);
  if (IsBulkVR(typeCode)) return Bulk(vr, typeCode);
  // The limit applies to the trimmed bytes before escaping, so the output can be longer than
  // textLimit. "DOE^JOHN" with a limit of 4 gives "DOE^" followed by dots outside the quotes.
  size_t length = TrimmedLength(vr);
  bool cut = length > textLimit;
  return "\"" + Escaped(static_cast<const char*>(vr->Data), cut ? textLimit : length) + "\"" + (cut ? "..." : "");
}

// Differs from DumpValue for text only: no quotes, no limit, and leading spaces go as well, so "
// 12 " becomes 12.
std::string CellValue(const VR* vr, uint16_t typeCode) {
  if (!vr->Data || vr->Length == 0) return "";
  if (IsNumberVR(typeCode)) return Numbers(vr, typeCode);
  if (IsBulkVR(typeCode)) return Bulk(vr, typeCode);
  const char* text = static_cast<const char*>(vr->Data);
  size_t length = TrimmedLength(vr), first = 0;
  while (first < length && text[first] == ' ') ++first;
  return Escaped(text + first, length - first);
}

}  // namespace dimsekit::tool::cli
