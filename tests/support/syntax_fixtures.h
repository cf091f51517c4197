// Transfer syntax UIDs the syntax tests name, and the smallest encapsulated
// pixel data: an empty offset table and one four-byte JPEG fragment.
#pragma once

#include <cstring>

#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/type_code.h>
#include <dimsekit/model/vr.h>

namespace dimsekit::syntax {

const char Implicit[] = "1.2.840.10008.1.2";
const char ExplicitLE[] = "1.2.840.10008.1.2.1";
const char ExplicitBE[] = "1.2.840.10008.1.2.2";
const char Deflated[] = "1.2.840.10008.1.2.1.99";
const char JPEGBaseline[] = "1.2.840.10008.1.2.4.50";
const char JPEGLossless[] = "1.2.840.10008.1.2.4.70";
const char JPEG2000[] = "1.2.840.10008.1.2.4.91";
const char RLE[] = "1.2.840.10008.1.2.5";
const char JPIP[] = "1.2.840.10008.1.2.4.94";

// Appends (7FE0,0010) as encapsulated pixel data to object: the element of
// undefined length, the offset table item and one fragment FF D8 FF D9.
inline void PushFragments(DICOMObject& object) {
  VR* pixels = new VR(0x7FE0, 0x0010, 0, 0);
  pixels->TypeCode = TypeOB;
  object.Push(pixels);
  DICOMDataObject* offsets = new DICOMDataObject;
  offsets->Push(new VR(0xFFFE, 0xE000, 0, 0));
  object.Push(offsets);
  DICOMDataObject* fragment = new DICOMDataObject;
  VR* bytes = new VR(0xFFFE, 0xE000, 4, 1);
  std::memcpy(bytes->Data, "\xFF\xD8\xFF\xD9", 4);
  fragment->Push(bytes);
  object.Push(fragment);
}

}  // namespace dimsekit::syntax
