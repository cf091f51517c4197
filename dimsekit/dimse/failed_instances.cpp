/*
 * Converts between an array of UIDs and the one UI element that carries them joined by
 * backslashes. Building goes in two passes, length first and then bytes, and the element ends up
 * inside a new data object. Reading cuts the value at the separators and appends what is left of
 * each piece after its padding is removed.
 */
#include <dimsekit/dimse/failed_instances.h>

#include <cstring>
#include <memory>

#include <dimsekit/model/common_tags.h>
#include <dimsekit/model/type_code.h>

namespace dimsekit {

namespace {
const char ValueSeparator = '\\';

// A value's length once a peer's trailing zero or space pad is taken off.
uint32_t Unpadded(const char* value, uint32_t length) {
  while (length && (value[length - 1] == '\0' || value[length - 1] == ' ')) --length;
  return length;
}
}  // namespace

VR* FailedInstanceListVR(Array<UID>& uids) {
  uint32_t length = 0;
  // One separator precedes every UID but the first: sizes 5 and 5 give 5 + 1 + 5 = 11.
  for (uint32_t i = 0; i < uids.GetSize(); ++i) length += (i ? 1 : 0) + uids.Get(i).GetSize();
  auto vr = std::make_unique<VR>(FailedSOPInstanceUIDListGroup, FailedSOPInstanceUIDListElement, length, 1);
  vr->TypeCode = TypeUI;
  // Leaves before the Data test, so an empty list is not taken for a failed allocation.
  if (!length) return vr.release();
  if (!vr->Data) return nullptr;
  char* out = static_cast<char*>(vr->Data);
  for (uint32_t i = 0; i < uids.GetSize(); ++i) {
    if (i) *out++ = ValueSeparator;
    std::memcpy(out, uids.Get(i).GetBuffer(), uids.Get(i).GetSize());
    out += uids.Get(i).GetSize();
  }
  // The constructor rounded Length up to even and zeroed the pad byte.
  return vr.release();
}

DICOMDataObject* BuildFailedInstanceIdentifier(Array<UID>& uids) {
  std::unique_ptr<VR> list(FailedInstanceListVR(uids));
  if (!list) return nullptr;
  auto identifier = std::make_unique<DICOMDataObject>();
  if (!identifier->Push(list.get())) return nullptr;
  // The element changes owner only after a successful Push; until then list frees it on return.
  list.release();
  return identifier.release();
}

int ReadFailedInstanceList(DICOMDataObject* dataSet, Array<UID>& uids) {
  VR* list = dataSet ? dataSet->GetVR(FailedSOPInstanceUIDListGroup, FailedSOPInstanceUIDListElement) : nullptr;
  if (!list) return 0;
  const char* text = static_cast<const char*>(list->Data);
  const uint32_t length = text ? list->Length : 0;
  for (uint32_t start = 0; start < length;) {
    const void* separator = std::memchr(text + start, ValueSeparator, length - start);
    uint32_t end = separator ? static_cast<uint32_t>(static_cast<const char*>(separator) - text) : length;
    uint32_t valueLength = Unpadded(text + start, end - start);
    if (valueLength) {
      UID uid;
      uid.Set(text + start, valueLength);
      uids.Add(uid);
    }
    // Steps over the separator; after the last piece start becomes length + 1, which ends the
    // loop.
    start = end + 1;
  }
  return 1;
}

}  // namespace dimsekit
