// BuildMetaGroup: replaces group 0002 by a new file meta group.
//   (0002,0001) OB 00 01, (0002,0002) and (0002,0003) copies of (0008,0016)
//   and (0008,0018), (0002,0010) the transfer syntax, (0002,0012) and
//   (0002,0013) the implementation class UID and version name.
// (0002,0000) is generated when the object is drained.
#include <cstring>
#include <memory>

#include <dimsekit/coding/codec_service.h>
#include <dimsekit/coding/element_layout.h>
#include <dimsekit/model/common_tags.h>

namespace dimsekit {

// A new element holding length bytes of data, padded with 00H to even size.
static VR* NewValue(uint16_t element, const void* data, uint32_t length, uint16_t typeCode) {
  VR* vr = new VR(MetaGroup, element, length, 1);
  if (length && vr->Data) std::memcpy(vr->Data, data, length);
  if (!vr->Data) vr->Length = 0;
  vr->TypeCode = typeCode;
  return vr;
}

static void PushCopy(DICOMObject* object, uint16_t element, uint16_t sourceGroup, uint16_t sourceElement) {
  VR* source = object->GetVR(sourceGroup, sourceElement);
  if (!source) return;
  std::unique_ptr<VR> copy(NewValue(element, source->Data, source->Data ? source->Length : 0, TypeUI));
  if (object->Push(copy.get())) copy.release();
}

static void PushText(DICOMObject* object, uint16_t element, const char* text, uint16_t typeCode) {
  std::unique_ptr<VR> vr(NewValue(element, text, static_cast<uint32_t>(std::strlen(text)), typeCode));
  if (object->Push(vr.get())) vr.release();
}

// Removes every group-0002 element in place, one DeleteVR at a time, so the
// other groups (and the lengths of their sequences) are not disturbed.
static void RemoveMetaGroup(DICOMObject* object) {
  for (;;) {
    VR* first = nullptr;
    for (uint32_t g = 0; g < object->Groups.GetSize() && !first; ++g) {
      VRGroupPQueue* group = object->Groups.Get(g);
      if (group && group->Group == MetaGroup && group->GetSize()) first = group->Get(0);
    }
    if (!first) return;
    VR probe;
    probe.Group = first->Group;
    probe.Element = first->Element;
    probe.Length = first->Length;
    if (!object->DeleteVR(&probe)) return;
  }
}

int CodecService::BuildMetaGroup(DICOMObject* object, const char* transferSyntaxUID) {
  if (!object || object->InPopCycle) return 0;
  UID classUID, versionName;
  GetImplementationIdentity(classUID, versionName);
  RemoveMetaGroup(object);
  if (object->GetVR(MetaGroup, 0x0001)) return 1;
  static const uint8_t Version[2] = {0x00, 0x01};
  std::unique_ptr<VR> version(NewValue(0x0001, Version, 2, TypeOB));
  if (object->Push(version.get())) version.release();
  PushCopy(object, 0x0002, SOPClassUIDGroup, SOPClassUIDElement);
  PushCopy(object, 0x0003, SOPInstanceUIDGroup, SOPInstanceUIDElement);
  PushText(object, TransferSyntaxElement, transferSyntaxUID ? transferSyntaxUID : "", TypeUI);
  PushText(object, 0x0012, classUID.GetBuffer(), TypeUI);
  PushText(object, 0x0013, versionName.GetBuffer(), TypeSH);
  return 1;
}

}  // namespace dimsekit
