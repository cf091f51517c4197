// Explicit VR encoder (Explicit_EncodeRaw): drains the object in tag order
// and writes each element with its VR letters in the target's WriteOrder;
// group lengths other than (0000,0000) are left out.
//   (0010,0010) PN "ABC" -> 10 00 10 00 50 4E 04 00 41 42 43 00
// Command elements (group 0000) are written as the explicit decoder reads
// them: implicit VR little endian whatever the target's order.
#include <memory>

#include <dimsekit/coding/codec_service.h>
#include <dimsekit/coding/element_layout.h>

namespace dimsekit {

int CodecService::Explicit_EncodeRaw(DICOMObject* object, Buffer& target) {
  if (!object) return 0;
  while (std::unique_ptr<VR> vr{object->Pop()}) {
    if (vr->Group == CommandGroup) {
      int order = target.WriteOrder;
      target.WriteOrder = LittleEndian;
      EncodeImplicitElement(vr.get(), target);
      target.WriteOrder = order;
    } else if (vr->Element != GroupLengthElement)
      EncodeExplicitElement(vr.get(), target, SwapValues != 0);
  }
  return 1;
}

}  // namespace dimsekit
