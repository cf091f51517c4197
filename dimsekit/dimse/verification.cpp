/*
 * Runs a C-ECHO exchange from either end on top of the request and response base classes. As user,
 * Write sends the request, reads one command object back and takes the status from it. As
 * provider, Read checks the class UID first, then tries the command as a request and after that as
 * a response.
 */
#include <dimsekit/dimse/verification.h>

#include <memory>

#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/command_set.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

int Verification::GetUID(UID& uid) {
  uid.Set(VerificationUID);
  return 1;
}

int Verification::Write(PDU_Service* pdu) {
  ResponseStatus = SuccessStatus;
  if (!CEchoRQ::Write(pdu)) return 0;
  DICOMCommandObject response;
  if (!pdu->Read(&response)) return 0;
  if (!CEchoRSP::Read(&response)) return 0;
  ResponseStatus = response.GetUInt16(CommandGroup, StatusElement);
  return 1;
}

int Verification::AddressedHere(DICOMCommandObject* command) {
  UID own;
  return GetUID(own) && NamesClass(command, own);
}

int Verification::Read(PDU_Service* pdu, DICOMCommandObject* command) { return Read(pdu, command, nullptr); }

int Verification::Read(PDU_Service* pdu, DICOMCommandObject* command, VR* extra) {
  // Holds extra from the start, so a refused command or a C-ECHO-RSP deletes it on return;
  // answering a request releases it to CEchoRSP::Write.
  std::unique_ptr<VR> owned(extra);
  if (!pdu || !command || !AddressedHere(command)) return 0;
  if (CEchoRQ::Read(command)) return CEchoRSP::Write(pdu, command, SuccessStatus, owned.release());
  return CEchoRSP::Read(command);
}

int Verification::Read(DICOMCommandObject* command) {
  if (!command || !AddressedHere(command)) return 0;
  return CEchoRQ::Read(command) || CEchoRSP::Read(command);
}

}  // namespace dimsekit
