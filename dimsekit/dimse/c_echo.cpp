/*
 * Builds, sends and recognises the two C-ECHO messages, neither of which has a data set. Each
 * Write has its Build method make the command set and fill in the UID through GetUID, then hands
 * both to the shared send helpers. The response is made out of the request's own elements, so a
 * request can be answered only once.
 */
#include <dimsekit/dimse/c_echo.h>

#include <memory>

#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/command_set.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

DICOMCommandObject* CEchoRQ::BuildRequest(UID& uid) {
  if (!GetUID(uid)) return nullptr;
  return NewCRequest(uid, CEchoRQCommand, NoDataSet);
}

int CEchoRQ::Write(PDU_Service* pdu) {
  if (!pdu) return 0;
  UID uid;
  return SendCommand(pdu, BuildRequest(uid), nullptr, uid);
}

int CEchoRQ::Read(DICOMCommandObject* command) { return HasCommandField(command, CEchoRQCommand); }

DICOMCommandObject* CEchoRSP::BuildResponse(UID& uid, DICOMCommandObject* request, uint16_t status, VR* extra) {
  // Takes ownership before the first return, so extra is deleted on every path that builds no
  // response.
  std::unique_ptr<VR> owned(extra);
  if (!request || !GetUID(uid)) return nullptr;
  // Pairs of the tag in the request and the tag in the response: the Message ID comes back as the
  // Message ID being responded to.
  static const MovedElement Kept[] = {
      {AffectedSOPClassUIDElement, AffectedSOPClassUIDElement},
      {MessageIDElement, MessageIDBeingRespondedToElement},
      {DataSetTypeElement, DataSetTypeElement},
  };
  auto built = std::make_unique<DICOMCommandObject>();
  DICOMCommandObject* command = built.get();
  MoveRequestElements(request, command, Kept, sizeof Kept / sizeof Kept[0]);
  // A request without these still gets a well-formed answer.
  if (!command->GetVR(CommandGroup, AffectedSOPClassUIDElement))
    command->Push(HeldUIDElement(AffectedSOPClassUIDElement, uid));
  // Tested under its new tag, because the move has already renamed it.
  if (!command->GetVR(CommandGroup, MessageIDBeingRespondedToElement))
    PushCommandUS(command, MessageIDBeingRespondedToElement, 0);
  if (!command->GetVR(CommandGroup, DataSetTypeElement)) PushCommandUS(command, DataSetTypeElement, NoDataSet);
  PushCommandUS(command, CommandFieldElement, CEchoRSPCommand);
  PushCommandUS(command, StatusElement, status);
  // Ownership is given up only after Push reports success; otherwise extra is deleted here.
  if (owned && command->Push(owned.get())) owned.release();
  return built.release();
}

int CEchoRSP::Write(PDU_Service* pdu, DICOMCommandObject* request, uint16_t status, VR* extra) {
  std::unique_ptr<VR> owned(extra);
  if (!pdu) return 0;
  UID uid;
  return SendResponse(pdu, BuildResponse(uid, request, status, owned.release()), nullptr, uid);
}

int CEchoRSP::Read(DICOMCommandObject* command) { return HasCommandField(command, CEchoRSPCommand); }

}  // namespace dimsekit
