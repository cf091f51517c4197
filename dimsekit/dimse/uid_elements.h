// Conversions between UID holders and UI elements, and element copies. UI
// values are even in length on the wire; an odd UID travels with one zero
// pad byte, which UIDFromVR takes off again (as it does a peer's space pad).
#pragma once

#include <cstdint>

#include <dimsekit/model/uid.h>
#include <dimsekit/model/vr.h>

namespace dimsekit {

// A new owned element (group, element) holding uid's text with trailing
// spaces (and zeros) cut, its length made even by one zero pad byte when odd.
// With no uid (or an empty one) the element has length 0 and no value.
VR* VRFromUID(const UID* uid, uint16_t group, uint16_t element);

// Fills uid from vr's value: 0 when vr is absent, has no value or is longer
// than 64 bytes (uid untouched). Otherwise the value and its length are
// copied; when the last byte is neither '.' nor a digit (a zero or space pad)
// it is removed. Returns 1.
int UIDFromVR(UID& uid, const VR* vr);

// A new element with vr's tag, TypeCode and an owned copy of its value (no
// value gives no value); sequence items are not copied. Null for null.
VR* CloneVR(const VR* vr);

}  // namespace dimsekit
