/*
 * Builds, sends and reads C-MOVE requests and responses on top of the shared command set helpers.
 * A Write has the matching builder make the command set and fill the UID, then hands both to
 * SendCommand or SendResponse, which delete the command and turn a failed build into 0. A Read
 * checks the Command Field and fetches the announced data set when it has somewhere to put it.
 * BuildRetrieveResponse takes its command field as a parameter, so C-GET can use the same response
 * layout.
 */
#include <dimsekit/dimse/c_move.h>

#include <memory>

#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/command_set.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

DICOMCommandObject* CMoveRQ::BuildRequest(UID& uid, const char* destination) {
  if (!destination || !GetUID(uid)) return nullptr;
  DICOMCommandObject* command = NewCRequest(uid, CMoveRQCommand, DataSetPresent);
  command->Push(MoveDestinationVR(destination));
  PushCommandUS(command, PriorityElement, MediumPriority);
  return command;
}

int CMoveRQ::Write(PDU_Service* pdu, DICOMDataObject* identifier, const char* destination) {
  if (!pdu) return 0;
  UID uid;
  // BuildRequest fills uid while the arguments are evaluated; SendCommand takes uid by reference,
  // so it sees the filled value whichever argument comes first.
  return SendCommand(pdu, BuildRequest(uid, destination), identifier, uid);
}

int CMoveRQ::Read(DICOMCommandObject* command, PDU_Service* pdu, DICOMDataObject* identifier) {
  return ReadRequestWithDataSet(command, CMoveRQCommand, pdu, identifier);
}

int CMoveRQ::Read(DICOMCommandObject* command) { return ReadRequestWithDataSet(command, CMoveRQCommand, nullptr, nullptr); }

DICOMCommandObject* BuildRetrieveResponse(DICOMCommandObject* request, uint16_t commandField, uint16_t status,
                                          const MoveCounts& counts, int withIdentifier) {
  if (!request) return nullptr;
  auto built = std::make_unique<DICOMCommandObject>();
  DICOMCommandObject* command = built.get();
  // Copied, not moved: one request can be answered by several pending responses and a final one,
  // and each needs these elements and the Message ID again. An element the request lacks is left
  // out.
  CopyRequestElement(request, command, AffectedSOPClassUIDElement);
  CopyRequestElement(request, command, InitiatorElement);
  CopyRequestElement(request, command, ReceiverElement);
  PushCommandUS(command, CommandFieldElement, commandField);
  PushCommandUS(command, MessageIDBeingRespondedToElement, RespondedMessageID(request));
  PushCommandUS(command, DataSetTypeElement, withIdentifier ? DataSetPresent : NoDataSet);
  PushCommandUS(command, StatusElement, status);
  PushCommandUS(command, RemainingSubOperationsElement, counts.Remaining);
  PushCommandUS(command, CompletedSubOperationsElement, counts.Completed);
  PushCommandUS(command, FailedSubOperationsElement, counts.Failed);
  PushCommandUS(command, WarningSubOperationsElement, counts.Warning);
  return built.release();
}

DICOMCommandObject* CMoveRSP::BuildResponse(UID& uid, DICOMCommandObject* request, uint16_t status,
                                            const MoveCounts& counts, int withIdentifier) {
  if (!request || !GetUID(uid)) return nullptr;
  return BuildRetrieveResponse(request, CMoveRSPCommand, status, counts, withIdentifier);
}

int CMoveRSP::Write(PDU_Service* pdu, DICOMCommandObject* request, uint16_t status, uint16_t remaining,
                    uint16_t completed, uint16_t failed, uint16_t warning) {
  if (!pdu) return 0;
  UID uid;
  // The braces rely on the field order of MoveCounts; reordering that struct would silently
  // exchange counts here.
  return SendResponse(pdu, BuildResponse(uid, request, status, MoveCounts{remaining, completed, failed, warning}),
                      nullptr, uid);
}

int CMoveRSP::Write(PDU_Service* pdu, DICOMCommandObject* request, uint16_t status, const MoveCounts& counts,
                    DICOMDataObject* identifier) {
  if (!pdu) return 0;
  UID uid;
  // One pointer decides both the Data Set Type and what is handed on, so the announcement and the
  // identifier can't disagree.
  return SendResponse(pdu, BuildResponse(uid, request, status, counts, identifier != nullptr), identifier, uid);
}

int CMoveRSP::Read(DICOMCommandObject* command, PDU_Service* pdu, DICOMDataObject* dataSet) {
  return ReadWithDataSet(command, CMoveRSPCommand, pdu, dataSet);
}

int CMoveRSP::Read(DICOMCommandObject* command) { return HasCommandField(command, CMoveRSPCommand); }

}  // namespace dimsekit
