// A data set read in implicit VR carries no VR of its own: the decoder
// took the dictionary's, which for some elements is one of several. Where
// the data set itself settles the choice, it is made as PS3.5 says: native
// pixel data are OW, a private creator (gggg,0010-00FF of an odd group) is
// LO, and the pixel values that follow Pixel Representation (smallest and
// largest values, padding) are SS when it says signed. Top level only.
#pragma once

namespace dimsekit {
class DICOMObject;
}  // namespace dimsekit

namespace dimsekit::tool::cli {

// 1 when object names implicit VR little endian as its transfer syntax.
bool ReadInImplicitVR(DICOMObject& object);
// Settles the VRs above in object (building state).
void SettleImplicitVRs(DICOMObject& object);

}  // namespace dimsekit::tool::cli
