// DICOM JSON (PS3.18 Annex F) of a data set: one JSON object whose members
// are the elements in tag order, each named by its tag as eight upper-case
// hex digits and holding its VR and, unless it is empty, its values:
//   {"00100010": {"vr": "PN", "Value": [{"Alphabetic": "DOE^JOHN"}]}}
// Texts are split at the backslash (LT, ST, UT and UR hold one value), DS
// and IS become JSON numbers, binary numbers are decoded little endian, AT
// values become tag strings, OB/OW/UN and the other bulk VRs InlineBinary
// (base64), sequences arrays of item objects, and encapsulated pixel data
// the InlineBinary of its items as they are encoded. Group lengths are left
// out: JSON carries none. It writes; it does not read JSON.
#pragma once

#include <string>

namespace dimsekit {

class DICOMObject;
class RTC;

// Appends the JSON object of object to out, pretty printed with two spaces
// per level from indent levels on. The object is drained (empty
// afterwards, its elements deleted). dictionary (may be null) gives the VR
// of an element that came without one; without it such an element is UN.
// withMeta 0 leaves out the file meta group (0002).
void WriteDICOMJSON(DICOMObject* object, RTC* dictionary, std::string& out, int indent = 0, int withMeta = 0);

// text as a JSON string literal, quotes included: control characters and
// quotes escaped, valid UTF-8 kept, any other byte taken as Latin-1.
std::string JSONString(const char* text, size_t length);

}  // namespace dimsekit
