// Implicit VR encoder (Implicit_Encode): drains the object in tag order and
// writes [group 2][element 2][length 4] value for each element, in the
// target's WriteOrder. Group lengths are left out, except (0000,0000) of a
// command set.
//   (0010,0010) "ABC" -> 10 00 10 00 04 00 00 00 41 42 43 00
#include <memory>

#include <dimsekit/coding/codec_service.h>
#include <dimsekit/coding/element_layout.h>

namespace dimsekit {

int CodecService::Implicit_Encode(DICOMObject* object, Buffer& target) {
  if (!object) return 0;
  while (std::unique_ptr<VR> vr{object->Pop()}) {
    if (vr->Element != GroupLengthElement || vr->Group == CommandGroup) EncodeImplicitElement(vr.get(), target);
  }
  return 1;
}

}  // namespace dimsekit
