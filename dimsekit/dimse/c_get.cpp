/*
 * Builds, sends and reads C-GET requests and responses, and builds and sends the C-CANCEL that
 * asks a peer to stop an operation. A request leaves its Message ID in LastMessageID, the kind of
 * number a cancel takes to name its target. Responses carry the counts of sub-operations and say
 * whether an identifier follows.
 */
#include <dimsekit/dimse/c_get.h>

#include <memory>

#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/command_set.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

DICOMCommandObject* CGetRQ::BuildRequest(UID& uid) {
  if (!GetUID(uid)) return nullptr;
  DICOMCommandObject* command = NewCRequest(uid, CGetRQCommand, DataSetPresent);
  PushCommandUS(command, PriorityElement, MediumPriority);
  // Read back from the finished command, since NewCRequest is what puts the Message ID there. A
  // later request built on the same object overwrites it.
  LastMessageID = command->GetUInt16(CommandGroup, MessageIDElement);
  return command;
}

int CGetRQ::Write(PDU_Service* pdu, DICOMDataObject* identifier) {
  if (!pdu) return 0;
  UID uid;
  return SendCommand(pdu, BuildRequest(uid), identifier, uid);
}

int CGetRQ::Read(DICOMCommandObject* command, PDU_Service* pdu, DICOMDataObject* identifier) {
  return ReadRequestWithDataSet(command, CGetRQCommand, pdu, identifier);
}

int CGetRQ::Read(DICOMCommandObject* command) { return ReadRequestWithDataSet(command, CGetRQCommand, nullptr, nullptr); }

DICOMCommandObject* CGetRSP::BuildResponse(UID& uid, DICOMCommandObject* request, uint16_t status,
                                           const MoveCounts& counts, int withIdentifier) {
  // GetUID is called for the sake of Write, which sends with this uid; the response builder does
  // not take it.
  if (!request || !GetUID(uid)) return nullptr;
  return BuildRetrieveResponse(request, CGetRSPCommand, status, counts, withIdentifier);
}

int CGetRSP::Write(PDU_Service* pdu, DICOMCommandObject* request, uint16_t status, const MoveCounts& counts,
                   DICOMDataObject* identifier) {
  if (!pdu) return 0;
  UID uid;
  // The command announces an identifier exactly when one is passed to be sent.
  return SendResponse(pdu, BuildResponse(uid, request, status, counts, identifier != nullptr), identifier, uid);
}

int CGetRSP::Read(DICOMCommandObject* command, PDU_Service* pdu, DICOMDataObject* dataSet) {
  return ReadWithDataSet(command, CGetRSPCommand, pdu, dataSet);
}

int CGetRSP::Read(DICOMCommandObject* command) { return HasCommandField(command, CGetRSPCommand); }

DICOMCommandObject* BuildCancelRequest(uint16_t messageID) {
  auto command = std::make_unique<DICOMCommandObject>();
  PushCommandUS(command.get(), CommandFieldElement, CCancelRQCommand);
  // A cancel names the request to stop in this element and has no Message ID of its own.
  PushCommandUS(command.get(), MessageIDBeingRespondedToElement, messageID);
  PushCommandUS(command.get(), DataSetTypeElement, NoDataSet);
  return command.release();
}

int WriteCancelRequest(PDU_Service* pdu, uint16_t messageID, const UID& abstractSyntax) {
  if (!pdu) return 0;
  uint8_t context = pdu->GetPreferredPCID(abstractSyntax);
  // Presentation context IDs are odd numbers from 1, so 0 means there is none to send on.
  if (!context) return 0;
  std::unique_ptr<DICOMCommandObject> cancel(BuildCancelRequest(messageID));
  // The command stays owned here and is deleted on return, whether or not the write succeeded.
  return pdu->Write(cancel.get(), context);
}

}  // namespace dimsekit
