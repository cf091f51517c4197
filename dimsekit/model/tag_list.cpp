// Tag lists (the attribute identifier lists of N-GET): a value of 4 bytes per
// tag, group then element, each unsigned 16-bit little endian.
//   (0008,0016) and (0010,0010) -> 08 00 16 00 10 00 10 00
#include <memory>
#include <new>

#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/little_endian.h>

namespace dimsekit {

namespace {
const uint32_t TagBytes = 4;
}  // namespace

VR* BuildTagList(uint16_t group, uint16_t element, DICOMObject* source) {
  VR* list = new (std::nothrow) VR(group, element, 0, 0);
  if (!list || !source) return list;
  // Non-destructive iteration: everything goes into a scratch object and
  // comes back; the generated group lengths are dropped on the way.
  DICOMDataObject scratch;
  uint32_t count = 0;
  while (std::unique_ptr<VR> vr{source->Pop()}) {
    if (vr->Element == 0) continue;
    ++count;
    if (scratch.Push(vr.get())) vr.release();
  }
  if (count) list->ReAlloc(count * TagBytes);
  uint8_t* out = static_cast<uint8_t*>(list->Data);
  uint32_t written = 0;
  while (std::unique_ptr<VR> vr{scratch.Pop()}) {
    if (vr->Element == 0) continue;
    if (out && written < count) {
      StoreLittleEndian(out + written * TagBytes, vr->Group, 2);
      StoreLittleEndian(out + written * TagBytes + 2, vr->Element, 2);
      ++written;
    }
    if (source->Push(vr.get())) vr.release();
  }
  return list;
}

int ExpandTagList(VR* list, DICOMObject* target) {
  if (!list || !list->Data || list->Length == 0 || !target || target->InPopCycle) return 0;
  const uint8_t* tags = static_cast<const uint8_t*>(list->Data);
  for (uint32_t at = 0; at + TagBytes <= list->Length; at += TagBytes) {
    uint16_t group = static_cast<uint16_t>(ReadLittleEndian(tags + at, 2, 2));
    uint16_t element = static_cast<uint16_t>(ReadLittleEndian(tags + at + 2, 2, 2));
    std::unique_ptr<VR> vr(new (std::nothrow) VR(group, element, 0, 0));
    if (!vr) return 0;
    if (target->Push(vr.get())) vr.release();
  }
  return 1;
}

}  // namespace dimsekit
