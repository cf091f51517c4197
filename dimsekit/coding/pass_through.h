// Which transfer syntaxes can carry an object as it is. The toolkit never
// decompresses or compresses pixel data, so an object keeps the form of its
// pixel data (7FE0,0010): encapsulated fragments travel only in the syntax
// they came in, native values only in a native syntax, and an object of a
// syntax whose pixel data stand elsewhere (JPIP) only in that syntax. An
// object without pixel data fits any syntax.
//   JPEG Baseline fragments, came in JPEG Baseline -> JPEG Baseline: yes; Explicit VR Little Endian: no
#pragma once

#include <dimsekit/coding/transfer_syntax.h>

namespace dimsekit {

class DICOMObject;

// The form of the object's pixel data (7FE0,0010), float pixel data
// (7FE0,0008) and (7FE0,0009) counted as native: NativePixelData,
// EncapsulatedPixelData (it has items), or -1 when it has none. Building
// state only.
int PixelDataFormOf(DICOMObject* object);

// 1 when object can be written in syntax as it is. The syntax it came in is
// the one its own (0002,0010) names; without one, encapsulated fragments fit
// any syntax of encapsulated pixel data. Building state only.
int CanCarry(DICOMObject* object, const TransferSyntaxRow& syntax);
// As CanCarry; when it cannot, says so at level 2, naming both syntaxes
// (or the form of the pixel data when the object names no syntax).
int CheckCanCarry(DICOMObject* object, const TransferSyntaxRow& syntax);

}  // namespace dimsekit
