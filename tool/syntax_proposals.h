// The transfer syntaxes the dicom program proposes for an object or a
// relayed context: its own syntax first, then, unless that one carries
// compressed or referenced pixel data, the native syntaxes in the order
// explicit VR little endian, implicit VR little endian, deflated, explicit
// VR big endian (the own one not twice).
//   own JPEG Baseline  -> 1.2.840.10008.1.2.4.50, then the four native ones
//   own implicit       -> 1.2.840.10008.1.2, 1.2.840.10008.1.2.1, 1.2.840.10008.1.2.1.99, 1.2.840.10008.1.2.2
#pragma once

namespace dimsekit {
struct TransferSyntaxRow;
}  // namespace dimsekit

namespace dimsekit::tool {

const int MaximumProposedSyntaxes = 5;  // the own syntax and the four native ones

// Fills out with the UIDs to propose for own (null: a syntax not known, the
// native ones alone); withNatives: append the native syntaxes also after a
// compressed own syntax. Returns the count.
int SyntaxesToPropose(const TransferSyntaxRow* own, bool withNatives, const char* (&out)[MaximumProposedSyntaxes]);

}  // namespace dimsekit::tool
