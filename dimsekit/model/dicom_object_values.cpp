// DICOMObject value access by tag: the little-endian getters, CopyText, the
// setters that change or create one element, and SetIfAll. Every change made
// in place moves the group's and the object's lengths by the difference it
// made, so a later Pop generates a group length that matches the group.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/little_endian.h>

namespace dimsekit {

namespace {
bool HasValue(const VR* vr) { return vr && vr->Length && vr->Data; }
}  // namespace

// Gives 0 for a missing or empty element too, so a caller cannot tell these from a stored 0.
uint8_t DICOMObject::GetByte(uint16_t group, uint16_t element) {
  VR* vr = GetVR(group, element);
  return HasValue(vr) ? static_cast<const uint8_t*>(vr->Data)[0] : 0;
}

uint16_t DICOMObject::GetUInt16(uint16_t group, uint16_t element) {
  VR* vr = GetVR(group, element);
  return vr ? vr->GetUInt16() : 0;
}

uint32_t DICOMObject::GetUInt32(uint16_t group, uint16_t element) {
  VR* vr = GetVR(group, element);
  return vr ? vr->GetUInt32() : 0;
}

uint64_t DICOMObject::GetUInt64(uint16_t group, uint16_t element) {
  VR* vr = GetVR(group, element);
  return vr ? vr->GetUInt64() : 0;
}

int DICOMObject::GetInteger(uint16_t group, uint16_t element) {
  VR* vr = GetVR(group, element);
  return vr ? vr->GetInteger() : 0;
}

char* DICOMObject::CopyText(uint16_t group, uint16_t element, uint32_t max) {
  VR* vr = GetVR(group, element);
  if (!HasValue(vr)) return nullptr;
  uint32_t count = vr->Length < max ? vr->Length : max;
  // Widened before adding 1, so that on a 64-bit platform a count of FFFFFFFFH does not wrap to 0.
  // Padding within the first count characters is copied as well.
  char* text = static_cast<char*>(std::malloc(static_cast<size_t>(count) + 1));
  if (!text) return nullptr;
  std::memcpy(text, vr->Data, count);
  text[count] = 0;
  return text;
}

int DICOMObject::SetString(uint16_t group, uint16_t element, const char* text, uint16_t typeCode,
                           int padWithSpace) {
  uint32_t size = text ? static_cast<uint32_t>(std::strlen(text)) : 0;
  const uint8_t pad = padWithSpace ? ' ' : 0;
  VR* vr = GetVR(group, element);
  if (vr) {
    // Measured before ReAlloc, which can change both Length and the sequence items. Replacing
    // "ABC" by "ABCDE" goes from 8 + 4 to 8 + 6, so both lengths grow by 2.
    uint32_t before = AccountedLength(vr);
    int ok = vr->ReAlloc(size);
    if (ok && size) {
      std::memcpy(vr->Data, text, size);
      // Length stays odd in the request to ReAlloc, so the pad goes one byte past size and the
      // buffer must have room for it.
      if (size & 1) static_cast<uint8_t*>(vr->Data)[size] = pad;
    }
    // Runs after a failed ReAlloc too, because the lengths must match whatever state the element
    // is left in. The signed 64-bit difference lets a shorter text give a negative delta.
    AddLength(FindGroup(group), static_cast<int64_t>(AccountedLength(vr)) - before);
    return ok ? 1 : 0;
  }
  // Also reached while popping, when Groups is empty and GetVR finds nothing; Push then refuses
  // and the unique_ptr deletes the new element.
  std::unique_ptr<VR> added(new (std::nothrow) VR(group, element, size, 1));
  if (!added || (size && !added->Data)) return 0;
  if (size) {
    std::memcpy(added->Data, text, size);
    if (size & 1) static_cast<uint8_t*>(added->Data)[size] = pad;
  }
  added->TypeCode = typeCode;
  if (!Push(added.get())) return 0;
  // Released only after Push accepted: the object owns the element by now, or has already deleted
  // it if the element number is 0. The result is 2 in both cases.
  added.release();
  return 2;
}

int DICOMObject::SetFixedSize(uint16_t group, uint16_t element, const uint8_t* value, uint32_t size,
                              uint16_t typeCode) {
  VR* vr = GetVR(group, element);
  if (vr) {
    // An element of another size is refused before anything changes, so value, items and lengths
    // stay as they were.
    if (vr->Length != size) return 0;
    uint32_t before = AccountedLength(vr);  // differs from after only when items go
    int ok = vr->ReAlloc(size);
    if (ok) std::memcpy(vr->Data, value, size);
    AddLength(FindGroup(group), static_cast<int64_t>(AccountedLength(vr)) - before);
    return ok ? 1 : 0;
  }
  std::unique_ptr<VR> added(new (std::nothrow) VR(group, element, size, 1));
  if (!added || !added->Data) return 0;
  std::memcpy(added->Data, value, size);
  added->TypeCode = typeCode;
  if (!Push(added.get())) return 0;
  added.release();
  return 2;
}

int DICOMObject::SetByte(uint16_t group, uint16_t element, uint8_t value, uint16_t typeCode) {
  // A single byte is stored as two, value first and then 0, which keeps the length even. An
  // existing element must therefore have Length 2 to be changed.
  const uint8_t bytes[2] = {value, 0};
  return SetFixedSize(group, element, bytes, sizeof bytes, typeCode);
}

int DICOMObject::SetUInt16(uint16_t group, uint16_t element, uint16_t value, uint16_t typeCode) {
  uint8_t bytes[2];
  StoreLittleEndian(bytes, value, sizeof bytes);
  return SetFixedSize(group, element, bytes, sizeof bytes, typeCode);
}

int DICOMObject::SetUInt32(uint16_t group, uint16_t element, uint32_t value, uint16_t typeCode) {
  uint8_t bytes[4];
  // Fixes the byte order whatever the host uses: 01020304H is stored as 04 03 02 01.
  StoreLittleEndian(bytes, value, sizeof bytes);
  return SetFixedSize(group, element, bytes, sizeof bytes, typeCode);
}

// Walks Groups, so it does nothing while popping, when the groups have moved to the group heap. A
// null element ends the whole walk.
int DICOMObject::SetIfAll(VR* directive) {
  for (uint32_t g = 0; g < Groups.GetSize(); ++g) {
    VRGroupPQueue* group = Groups.Get(g);
    for (uint32_t i = 0; i < group->GetSize(); ++i) {
      VR* vr = group->Get(i);
      if (!vr) return 0;
      // An item changed below changes this element's share through its Length.
      uint32_t before = AccountedLength(vr);
      // Items are visited only if SetIf returned 0 for the sequence element itself. Each item
      // corrects its own Length in the recursion, which has to finish before the share is measured
      // again: an item that grew by 4 adds 4 here and, level by level, to every enclosing object.
      if (!vr->SetIf(directive) && vr->SequenceItems) {
        for (uint32_t k = 0; k < vr->SequenceItems->GetSize(); ++k) {
          DICOMObject* item = vr->SequenceItems->Get(k);
          if (item) item->SetIfAll(directive);
        }
      }
      AddLength(group, static_cast<int64_t>(AccountedLength(vr)) - before);
    }
  }
  return 0;
}

}  // namespace dimsekit
