// Verification (C-ECHO) as service user and as provider, SOP class
// "1.2.840.10008.1.1".
#pragma once

#include <dimsekit/dimse/c_echo.h>

namespace dimsekit {

class PDU_Service;

const char* const VerificationUID = "1.2.840.10008.1.1";

class Verification : public CEchoRQ, public CEchoRSP {
 public:
  // User: the Status of the C-ECHO-RSP that the last Write read; Write sets
  // it to 0000H first, so it stays 0000H when no answer was read.
  uint16_t ResponseStatus = 0;

  int GetUID(UID& uid) override;

  // User: sends a C-ECHO-RQ and reads the answer. 1 when the answer is a
  // C-ECHO-RSP, whatever its status (see ResponseStatus).
  int Write(PDU_Service* pdu);

  // Provider, for a command the application has read: 0 unless command's
  // (0000,0002) names this class (a pad byte is ignored). A C-ECHO-RQ is
  // answered with status 0000H (the request is empty afterwards) and the
  // result is 1 when the answer went out; a C-ECHO-RSP gives 1 and nothing
  // is sent.
  int Read(PDU_Service* pdu, DICOMCommandObject* command);
  // The same, answering with one extra element of the caller's. extra is
  // always taken over: sent with the answer, or deleted when none is sent.
  int Read(PDU_Service* pdu, DICOMCommandObject* command, VR* extra);
  // Recognition only: 1 when command is a C-ECHO-RQ or C-ECHO-RSP of this
  // class; nothing is sent and command is left as it was.
  int Read(DICOMCommandObject* command);

 private:
  // 1 when command's (0000,0002), pad removed, is this class's UID.
  int AddressedHere(DICOMCommandObject* command);
};

}  // namespace dimsekit
