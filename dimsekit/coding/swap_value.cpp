// SwapValue: reverses each 2-, 4- or 8-byte unit of a value in place, the
// unit chosen by the value representation; used to bring big-endian values
// into host order. A trailing partial unit is left as it is.
#include <algorithm>

#include <dimsekit/coding/buffer.h>
#include <dimsekit/model/vr.h>

namespace dimsekit {

static uint32_t SwapUnit(uint16_t typeCode) {
  switch (typeCode) {
    case TypeOW: case TypeSS: case TypeUS: return 2;
    case TypeSL: case TypeUL: case TypeFL: return 4;
    case TypeFD: return 8;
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
