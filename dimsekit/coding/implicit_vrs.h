// A data set read in implicit VR carries no VR of its own: the decoder
// takes the dictionary's, which for some elements is one of several ("OB
// or OW", "US or SS"). Where the data set itself settles the choice, it is
// made as PS3.5 says, so that the data set is shown and written in an
// explicit syntax with the VRs its own values call for:
//   native pixel data (7FE0,0010): OW, as implicit VR has them
//   a private creator (gggg,0010-00FF of an odd group): LO
//   the pixel values that follow Pixel Representation (smallest and largest
//   values, padding): SS when it says signed, else US
// Top-level elements only. Whether the object was read in implicit VR is
// the caller's to know: elsewhere the VRs are the data set's own.
#pragma once

namespace dimsekit {

class DICOMObject;

// 1 when object names implicit VR little endian in (0002,0010). Building state only.
bool ReadInImplicitVR(DICOMObject& object);
// Settles the VRs above in object (building state).
void SettleImplicitVRs(DICOMObject& object);

}  // namespace dimsekit
