// Exact byte vectors of association items and PDUs, shared by the item and
// PDU tests. Each is decoded in the comment above it.
#pragma once

#include "tests/net/wire_support.h"

namespace dimsekit {

namespace wire {

// Transfer syntax item: 40H, reserved, length 17, "1.2.840.10008.1.2" (21 bytes).
inline Bytes ImplicitTransferSyntaxItem() { return Hex("40 00 00 11 '1.2.840.10008.1.2'"); }

// Abstract syntax item: verification SOP class (21 bytes).
inline Bytes VerificationAbstractItem() { return Hex("30 00 00 11 '1.2.840.10008.1.1'"); }

// Presentation context: 20H, length 46 = 4 + 21 + 21; ID 1, three reserved
// bytes; the two sub-items above (50 bytes).
inline Bytes VerificationContextItem() {
  return Hex("20 00 00 2e 01 00 00 00") + VerificationAbstractItem() + ImplicitTransferSyntaxItem();
}

// A 20-character implementation class UID.
const char* const TestClassUID = "1.2.999.7.4112.2.586";

// User information: 50H, length 36 = 8 + (4 + 20) + 4; maximum length
// 16384; the class UID; an empty version name as a bare header (40 bytes).
inline Bytes TestUserInformationItem() {
  return Hex("50 00 00 24  51 00 00 04 00 00 40 00  52 00 00 14 '1.2.999.7.4112.2.586'  55 00 00 00");
}

// Application context item: "1.2.840.10008.3.1.1.1" (25 bytes).
inline Bytes DICOMApplicationContextItem() { return Hex("10 00 00 15 '1.2.840.10008.3.1.1.1'"); }

// Fixed part after the PDU length: version 1, reserved, called "PEER",
// calling "ME", both space padded to 16, 32 reserved zeros (68 bytes).
inline Bytes AssociateFixedPart() {
  return Hex("00 01 00 00 'PEER            ' 'ME              '") + Bytes(32, 0);
}

// A-ASSOCIATE-RQ: 01H, length 183 = 68 + 25 + 50 + 40 (189 bytes).
inline Bytes EchoAssociateRQ() {
  return Hex("01 00 00 00 00 b7") + AssociateFixedPart() + DICOMApplicationContextItem() + VerificationContextItem() +
         TestUserInformationItem();
}

// Presentation context answer: 21H, length 25 = 4 + 21; ID 1, reserved,
// result 0 (acceptance), reserved; implicit VR little endian (29 bytes).
inline Bytes AcceptedContextItem() { return Hex("21 00 00 19 01 00 00 00") + ImplicitTransferSyntaxItem(); }

// A-ASSOCIATE-AC: 02H, length 162 = 68 + 25 + 29 + 40 (168 bytes).
inline Bytes EchoAssociateAC() {
  return Hex("02 00 00 00 00 a2") + AssociateFixedPart() + DICOMApplicationContextItem() + AcceptedContextItem() +
         TestUserInformationItem();
}

// A-ABORT with the toolkit's defaults: source 0 (service user), reason 0.
// Placed after a PDU under test to show that its reader took nothing of what
// follows.
inline Bytes DefaultAbort() { return Hex("07 00 00 00 00 04 00 00 00 00"); }

}  // namespace wire

}  // namespace dimsekit
