// CanCarry: the pixel data of an object against the pixel data form of a
// syntax, and the syntax the object came in.
#include <dimsekit/coding/pass_through.h>

#include <cstdio>

#include <dimsekit/coding/element_layout.h>
#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/error_report.h>

namespace dimsekit {

namespace {

const uint16_t FloatPixelDataElement = 0x0008;        // (7FE0,0008) Float Pixel Data
const uint16_t DoubleFloatPixelDataElement = 0x0009;  // (7FE0,0009) Double Float Pixel Data

}  // namespace

int PixelDataFormOf(DICOMObject* object) {
  if (!object || object->InPopCycle) return -1;
  if (VR* pixels = object->GetVR(PixelDataGroup, PixelDataElement))
    return pixels->SequenceItems ? EncapsulatedPixelData : NativePixelData;
  if (object->GetVR(PixelDataGroup, FloatPixelDataElement) || object->GetVR(PixelDataGroup, DoubleFloatPixelDataElement))
    return NativePixelData;
  return -1;
}

int CanCarry(DICOMObject* object, const TransferSyntaxRow& syntax) {
  const TransferSyntaxRow* own = TransferSyntaxOfObject(object);
  // Where the pixel data stand outside the data set, the syntax is what
  // makes it an image: it may not become another.
  if (own && own->PixelData == ReferencedPixelData) return own == &syntax;
  switch (PixelDataFormOf(object)) {
    case EncapsulatedPixelData:
      return syntax.PixelData == EncapsulatedPixelData && (!own || own == &syntax);
    case NativePixelData:
      return syntax.PixelData == NativePixelData;
    default:
      return 1;
  }
}

int CheckCanCarry(DICOMObject* object, const TransferSyntaxRow& syntax) {
  if (CanCarry(object, syntax)) return 1;
  const TransferSyntaxRow* own = TransferSyntaxOfObject(object);
  char from[192];
  if (own)
    std::snprintf(from, sizeof from, "%s (%s)", own->Name, own->UID);
  else
    std::snprintf(from, sizeof from, "%s",
                  PixelDataFormOf(object) == EncapsulatedPixelData ? "encapsulated" : "native");
  char text[512];
  std::snprintf(text, sizeof text,
                "Cannot encode %s pixel data in %s (%s): pixel data are passed through, never decompressed or "
                "compressed\n",
                from, syntax.Name, syntax.UID);
  ReportText(ErrorEncoding, text);
  return 0;
}

}  // namespace dimsekit
