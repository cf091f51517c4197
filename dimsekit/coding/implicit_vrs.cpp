/*
 * Settles the value representations that an implicit VR data set leaves open, judging by the
 * object's own elements. One function tests the recorded transfer syntax, the other rewrites type
 * codes in place. The second does not call the first, so the caller has to make that test. Values
 * and lengths stay untouched.
 */
#include <dimsekit/coding/implicit_vrs.h>

#include <cstring>

#include <dimsekit/coding/element_layout.h>
#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/type_code.h>
#include <dimsekit/model/vr.h>

namespace dimsekit {

namespace {

const uint16_t ImageGroup = 0x0028;
const uint16_t PixelRepresentationElement = 0x0103;
const uint16_t SignedPixels = 1;
// (0028,xxxx) elements whose VR is US or SS by Pixel Representation.
const uint16_t PixelValueElements[] = {0x0106, 0x0107, 0x0108, 0x0109, 0x0110, 0x0111, 0x0120, 0x0121};
const uint16_t FirstPrivateCreator = 0x0010, LastPrivateCreator = 0x00FF;

}  // namespace

bool ReadInImplicitVR(DICOMObject& object) {
  VR* syntax = object.GetVR(MetaGroup, TransferSyntaxElement);
  if (!syntax || !syntax->Data) return false;
  const char* implicit = "1.2.840.10008.1.2";
  size_t length = syntax->Length;
  const char* text = static_cast<const char*>(syntax->Data);
  while (length && (text[length - 1] == '\0' || text[length - 1] == ' ')) --length;
  // Equal length is required as well as equal bytes, or 1.2.840.10008.1.2.1 would match by its
  // first 17 characters.
  return length == std::strlen(implicit) && std::memcmp(text, implicit, length) == 0;
}

void SettleImplicitVRs(DICOMObject& object) {
  VR* pixels = object.GetVR(PixelDataGroup, PixelDataElement);
  if (pixels && !pixels->SequenceItems) pixels->TypeCode = TypeOW;
  const uint16_t values = object.GetUInt16(ImageGroup, PixelRepresentationElement) == SignedPixels ? TypeSS : TypeUS;
  for (uint16_t element : PixelValueElements)
    if (VR* vr = object.GetVR(ImageGroup, element)) vr->TypeCode = values;
  // The counter is 32 bits wide because a 16-bit one would wrap from FFFF to 0001 and never end
  // the loop.
  for (uint32_t group = 0x0009; group <= 0xFFFF; group += 2)
    for (uint16_t element = FirstPrivateCreator; element <= LastPrivateCreator; ++element) {
      VR* creator = object.GetVR(static_cast<uint16_t>(group), element);
      if (!creator) {
        if (element == FirstPrivateCreator) break;  // a group without its first creator has none here
        continue;
      }
      creator->TypeCode = TypeLO;
    }
}

}  // namespace dimsekit
