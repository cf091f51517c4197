// A-ASSOCIATE-RJ: ten bytes, [03 00 00 00 00 04][00][result][source][reason].
#include <dimsekit/net/associate_pdus.h>
#include <dimsekit/net/pdu_types.h>

namespace dimsekit {

// Builds, sends and takes in the ten-byte rejection. Write runs Size first so that Length is set
// before the fields go out in wire order; Read takes the type byte and hands over to ReadBody.
AAssociateRJ::AAssociateRJ()
    : PDUType(AAssociateRJType), Reserved1(0), Length(0), Reserved2(0), Result(RejectedPermanent),
      Source(RejectSourceServiceProviderPresentation), Reason(RejectNoReasonGiven) {}

AAssociateRJ::~AAssociateRJ() {}

uint32_t AAssociateRJ::Size() {
  Length = ControlPDUBodyBytes;
  return Length + PDUHeaderBytes;
}

int AAssociateRJ::Write(Buffer& buffer) {
  Size();
  buffer << PDUType << Reserved1 << Length << Reserved2 << Result << Source << Reason;
  buffer.Flush();
  return 1;
}

int AAssociateRJ::Read(Buffer& buffer) {
  buffer.ReadFailed = 0;
  buffer >> PDUType;
  // Going on would let ReadBody clear the flag, losing the failure to get a type byte.
  if (buffer.ReadFailed) return 0;
  return ReadBody(buffer);
}

int AAssociateRJ::ReadBody(Buffer& buffer) {
  buffer.ReadFailed = 0;
  buffer >> Reserved1 >> Length >> Reserved2 >> Result >> Source >> Reason;
  return buffer.ReadFailed ? 0 : 1;
}

}  // namespace dimsekit
