// SwapValue: reverses each 2-, 4- or 8-byte unit of a value in place, the
// unit chosen by the value representation; used to bring big-endian values
// into host order. A trailing partial unit is left as it is.
#include <algorithm>

#include <dimsekit/coding/buffer.h>
#include <dimsekit/model/vr.h>

namespace dimsekit {

// Every binary number VR: an AT value is a group and an element number of
// two bytes each, and OF, OL, OD and OV hold 32- and 64-bit numbers as FL,
// UL and FD do. Left unswapped, such a value would keep the file's byte
// order while every other value is in host order, and be written so.
static uint32_t SwapUnit(uint16_t typeCode) {
  switch (typeCode) {
    case TypeAT: case TypeOW: case TypeSS: case TypeUS: return 2;
    case TypeOF: case TypeOL: case TypeSL: case TypeUL: case TypeFL: return 4;
    case TypeFD: case TypeOD: case TypeOV: case TypeSV: case TypeUV: return 8;
    default: return 0;
  }
}

void SwapValue(VR* vr) {
  if (!vr || !vr->Data) return;
  uint32_t unit = SwapUnit(vr->TypeCode);
  if (!unit) return;
  uint8_t* bytes = static_cast<uint8_t*>(vr->Data);
  for (uint32_t at = 0; at + unit <= vr->Length; at += unit) std::reverse(bytes + at, bytes + at + unit);
}

}  // namespace dimsekit
