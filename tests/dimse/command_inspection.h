// Helpers for reading built command sets and data sets back as plain rows of
// (group, element, value bytes), and for writing the expected rows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/uid.h>

namespace dimsekit {

struct ElementRow {
  uint16_t Group;
  uint16_t Element;
  std::string Value;  // exactly Length bytes

  bool operator==(const ElementRow& other) const {
    return Group == other.Group && Element == other.Element && Value == other.Value;
  }
};

inline std::ostream& operator<<(std::ostream& out, const ElementRow& row) {
  char tag[16];
  std::snprintf(tag, sizeof tag, "(%04X,%04X)", row.Group, row.Element);
  out << tag << " length " << row.Value.size() << " [";
  for (unsigned char c : row.Value) {
    if (c >= 0x20 && c < 0x7F) {
      out << c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out << hex;
    }
  }
  return out << "]";
}

// Command elements are all group 0000.
inline ElementRow Row(uint16_t element, const std::string& value) { return {0x0000, element, value}; }
// A US value as its two little-endian bytes.
inline std::string US(uint16_t value) {
  return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}
// Text with its trailing zero byte (an odd UID as the wire carries it).
inline std::string Padded(const char* text) { return std::string(text) + std::string(1, '\0'); }

// Every element of object except generated group lengths, in tag order. The
// object keeps its elements.
inline std::vector<ElementRow> Rows(DICOMObject* object) {
  std::vector<ElementRow> rows;
  std::vector<VR*> taken;
  while (std::unique_ptr<VR> vr{object->Pop()}) {
    if (vr->Element == 0x0000) continue;
    rows.push_back({vr->Group, vr->Element,
                    vr->Data ? std::string(static_cast<const char*>(vr->Data), vr->Length) : std::string()});
    taken.push_back(vr.release());
  }
  for (VR* vr : taken) object->Push(vr);
  return rows;
}

// Rows of a built object, which is then deleted.
inline std::vector<ElementRow> RowsOf(DICOMObject* built) {
  std::unique_ptr<DICOMObject> object(built);
  if (!object) return {};
  return Rows(object.get());
}

// A new owned element holding value's bytes.
inline VR* MakeVR(uint16_t group, uint16_t element, const std::string& value, uint16_t typeCode = 0) {
  VR* vr = new VR(group, element, static_cast<uint32_t>(value.size()), 1);
  if (!value.empty()) std::memcpy(vr->Data, value.data(), value.size());
  vr->Length = static_cast<uint32_t>(value.size());  // exactly the bytes given, odd or not
  vr->TypeCode = typeCode;
  return vr;
}

// Message classes with a fixed UID, for any interface of one pure GetUID.
template <class Message>
class FixedUID : public Message {
 public:
  explicit FixedUID(const char* uid) : uid_(uid) {}
  FixedUID(const char* data, uint32_t length) { uid_.Set(data, length); }
  int GetUID(UID& uid) override {
    uid = uid_;
    return 1;
  }

 private:
  UID uid_;
};

}  // namespace dimsekit
