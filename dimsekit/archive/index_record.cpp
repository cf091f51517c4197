/*
 * Turns a data set into a row of texts parallel to IndexAttributes. ReadIndexRecord sizes Values
 * to that table and fills it by row number, and Value finds a text again by looking up the tag's
 * row, so both depend on the same row order.
 */
#include <dimsekit/archive/index_record.h>

#include <dimsekit/archive/index_attributes.h>
#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/vr.h>

namespace dimsekit {

const std::string& IndexRecord::Value(uint16_t group, uint16_t element) const {
  static const std::string none;
  // The second bound covers a record not read yet: its Values is empty, so the lookup falls
  // through to the shared empty string.
  for (unsigned i = 0; i < IndexAttributeCount && i < Values.size(); ++i)
    if (IndexAttributes[i].Group == group && IndexAttributes[i].Element == element) return Values[i];
  return none;
}

std::string TrimmedValue(const char* data, size_t length) {
  size_t begin = 0;
  while (length && (data[length - 1] == ' ' || data[length - 1] == '\0')) --length;
  while (begin < length && data[begin] == ' ') ++begin;
  return std::string(data + begin, length - begin);
}

bool ReadIndexRecord(DICOMObject& object, IndexRecord& record) {
  record.Values.assign(IndexAttributeCount, std::string());
  for (unsigned i = 0; i < IndexAttributeCount; ++i) {
    const IndexAttribute& attribute = IndexAttributes[i];
    if (attribute.Derived) continue;
    VR* vr = object.GetVR(attribute.Group, attribute.Element);
    if (vr && vr->Data && vr->Length) record.Values[i] = TrimmedValue(static_cast<const char*>(vr->Data), vr->Length);
  }
  VR* syntax = object.GetVR(0x0002, 0x0010);
  record.TransferSyntax =
      syntax && syntax->Data ? TrimmedValue(static_cast<const char*>(syntax->Data), syntax->Length) : std::string();
  return !record.Value(0x0008, 0x0018).empty();
}

}  // namespace dimsekit
