// A-RELEASE-RQ, A-RELEASE-RP and A-ABORT: fixed ten-byte PDUs. The readers
// clear the buffer's ReadFailed first, so afterwards it tells whether the
// link ended inside this PDU.
#include <dimsekit/net/release_abort_pdus.h>

#include <dimsekit/net/pdu_types.h>

namespace dimsekit {

// ---- A-RELEASE-RQ ----

AReleaseRQ::AReleaseRQ() : PDUType(AReleaseRQType), Reserved1(0), Length(0), Reserved2(0) {}
AReleaseRQ::~AReleaseRQ() {}

// 4 body bytes and 6 header bytes make the ten that are returned.
uint32_t AReleaseRQ::Size() {
  Length = ControlPDUBodyBytes;
  return Length + PDUHeaderBytes;
}

// Calls Size itself, so the constructor's Length of 0 never goes out and callers need no
// preparation.
int AReleaseRQ::Write(Buffer& buffer) {
  Size();
  buffer << PDUType << Reserved1 << Length << Reserved2;
  buffer.Flush();
  return 1;
}

// Takes whatever type byte comes and stores it without comparing it with 05H; telling PDUs apart
// is left to the caller.
int AReleaseRQ::Read(Buffer& buffer) {
  buffer.ReadFailed = 0;
  buffer >> PDUType;
  if (buffer.ReadFailed) return 0;
  return ReadBody(buffer);
}

// For a caller that has consumed the type byte to choose a reader, as PDU_Service::Read does;
// PDUType keeps its former value.
int AReleaseRQ::ReadBody(Buffer& buffer) {
  buffer.ReadFailed = 0;
  buffer >> Reserved1 >> Length >> Reserved2;
  return buffer.ReadFailed ? 0 : 1;
}

// ---- A-RELEASE-RP ----

AReleaseRP::AReleaseRP() : PDUType(AReleaseRPType), Reserved1(0), Length(0), Reserved2(0) {}
AReleaseRP::~AReleaseRP() {}

uint32_t AReleaseRP::Size() {
  Length = ControlPDUBodyBytes;
  return Length + PDUHeaderBytes;
}

// PDU_Service::Read sends this as its answer to a release request, before it returns 0 to its
// owner.
int AReleaseRP::Write(Buffer& buffer) {
  Size();
  buffer << PDUType << Reserved1 << Length << Reserved2;
  buffer.Flush();
  return 1;
}

int AReleaseRP::Read(Buffer& buffer) {
  buffer.ReadFailed = 0;
  buffer >> PDUType;
  if (buffer.ReadFailed) return 0;
  return ReadBody(buffer);
}

int AReleaseRP::ReadBody(Buffer& buffer) {
  buffer.ReadFailed = 0;
  buffer >> Reserved1 >> Length >> Reserved2;
  return buffer.ReadFailed ? 0 : 1;
}

// ---- A-ABORT ----

AAbortRQ::AAbortRQ()
    : PDUType(AAbortRQType), Reserved1(0), Length(0), Reserved2(0), Reserved3(0), Source(AbortSourceServiceUser),
      Reason(AbortReasonNotSpecified) {}
AAbortRQ::~AAbortRQ() {}

uint32_t AAbortRQ::Size() {
  Length = ControlPDUBodyBytes;
  return Length + PDUHeaderBytes;
}

// Source and Reason go out as they stand, so they must be set first, as PDU_Service::Abort does.
int AAbortRQ::Write(Buffer& buffer) {
  Size();
  buffer << PDUType << Reserved1 << Length << Reserved2 << Reserved3 << Source << Reason;
  // PDU_Service::Abort closes the link right after this call, so the bytes have to leave the
  // buffer here.
  buffer.Flush();
  return 1;
}

int AAbortRQ::Read(Buffer& buffer) {
  buffer.ReadFailed = 0;
  buffer >> PDUType;
  if (buffer.ReadFailed) return 0;
  return ReadBody(buffer);
}

// Overwrites Source and Reason with the peer's values; a later Write on the same object would send
// those unless they are set again.
int AAbortRQ::ReadBody(Buffer& buffer) {
  buffer.ReadFailed = 0;
  buffer >> Reserved1 >> Length >> Reserved2 >> Reserved3 >> Source >> Reason;
  return buffer.ReadFailed ? 0 : 1;
}

}  // namespace dimsekit
