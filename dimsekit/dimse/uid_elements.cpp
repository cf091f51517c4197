/*
 * Converts between UID holders and data elements and copies elements, giving each new element its
 * own value buffer.
 */
#include <dimsekit/dimse/uid_elements.h>

#include <cstdlib>
#include <cstring>

namespace dimsekit {

VR* VRFromUID(const UID* uid, uint16_t group, uint16_t element) {
  if (!uid) return new VR(group, element, 0, 0);
  // Capping the length keeps the trimming and the copy inside Text.
  uint32_t length = uid->Length < UID::Capacity ? uid->Length : UID::Capacity;
  while (length && (uid->Text[length - 1] == ' ' || uid->Text[length - 1] == '\0')) --length;
  if (!length) return new VR(group, element, 0, 0);
  // The constructor rounds odd lengths up and zeroes the pad byte.
  VR* vr = new VR(group, element, length, 1);
  if (vr->Data) std::memcpy(vr->Data, uid->Text, length);
  return vr;
}

int UIDFromVR(UID& uid, const VR* vr) {
  if (!vr || !vr->Data || !vr->Length || vr->Length > UID::Capacity) return 0;
  uid.Set(static_cast<const char*>(vr->Data), vr->Length);
  // Length is at least 1 here, so the index is valid. A 17-character UID sent as 18 bytes ends in
  // its pad, and Length drops to 17.
  char last = uid.Text[uid.Length - 1];
  if (last != '.' && (last < '0' || last > '9')) {
    uid.Text[uid.Length - 1] = '\0';
    --uid.Length;
  }
  return 1;
}

VR* CloneVR(const VR* vr) {
  if (!vr) return nullptr;
  VR* copy;
  if (vr->Data && vr->Length) {
    void* data = std::malloc(vr->Length);
    // Null therefore also means that memory ran out, not only that vr was null.
    if (!data) return nullptr;
    std::memcpy(data, vr->Data, vr->Length);
    copy = new VR(vr->Group, vr->Element, vr->Length, data);
  } else {
    copy = new VR(vr->Group, vr->Element, 0, 0);
  }
  copy->TypeCode = vr->TypeCode;
  return copy;
}

}  // namespace dimsekit
