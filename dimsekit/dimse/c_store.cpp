/*
 * Builds, sends and reads C-STORE requests and responses. A request only borrows from its data
 * set: the instance UID is cloned into the command set before SendCommand drains the data set onto
 * the association. A response instead takes its request apart, so whatever it needs must be read
 * before the elements are moved over. Both Write methods pass on the UID their builder filled, by
 * which the sender can find a presentation context.
 */
#include <dimsekit/dimse/c_store.h>

#include <memory>

#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/command_set.h>
#include <dimsekit/dimse/uid_elements.h>
#include <dimsekit/model/common_tags.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

namespace {

// Pushes a copy of value's bytes as (0000,element), without VR, when value is given.
void PushCopyAs(DICOMCommandObject* command, uint16_t element, const VR* value) {
  // The clone leaves the source intact; only the copy gets a new tag and type code, so (0008,0018)
  // of the data set becomes (0000,1000) here. A null clone adds no element.
  VR* copy = CloneVR(value);
  if (!copy) return;
  copy->Group = CommandGroup;
  copy->Element = element;
  copy->TypeCode = 0;
  command->Push(copy);
}
}  // namespace

DICOMCommandObject* CStoreRQ::BuildRequest(UID& uid, DICOMDataObject* dataSet, VR* moveOriginatorMessageID,
                                           const char* moveOriginatorAETitle) {
  if (!GetUID(uid)) return nullptr;
  DICOMCommandObject* command = NewCRequest(uid, CStoreRQCommand, DataSetPresent);
  PushCommandUS(command, PriorityElement, MediumPriority);
  if (dataSet)
    PushCopyAs(command, AffectedSOPInstanceUIDElement, dataSet->GetVR(SOPInstanceUIDGroup, SOPInstanceUIDElement));
  if (moveOriginatorAETitle) command->Push(PaddedTitleVR(MoveOriginatorAETitleElement, moveOriginatorAETitle));
  PushCopyAs(command, MoveOriginatorMessageIDElement, moveOriginatorMessageID);
  return command;
}

int CStoreRQ::Write(PDU_Service* pdu, DICOMDataObject* dataSet, VR* moveOriginatorMessageID,
                    const char* moveOriginatorAETitle) {
  if (!pdu) return 0;
  UID uid;
  return SendCommand(pdu, BuildRequest(uid, dataSet, moveOriginatorMessageID, moveOriginatorAETitle), dataSet, uid);
}

int CStoreRQ::Read(DICOMCommandObject* command, PDU_Service* pdu, DICOMDataObject* dataSet) {
  return ReadRequestWithDataSet(command, CStoreRQCommand, pdu, dataSet);
}

int CStoreRQ::Read(DICOMCommandObject* command) { return ReadRequestWithDataSet(command, CStoreRQCommand, nullptr, nullptr); }

DICOMCommandObject* CStoreRSP::BuildResponse(UID& uid, DICOMCommandObject* request, uint16_t status,
                                             const char* errorComment) {
  if (!request) return nullptr;
  // The fallback reads the request's class element, so it has to run before MoveRequestElements
  // empties the request.
  if (!GetUID(uid) && !UIDFromVR(uid, request->GetVR(CommandGroup, AffectedSOPClassUIDElement))) return nullptr;
  // Initiator and Receiver change places: the answer goes back the other way.
  static const MovedElement Kept[] = {
      {AffectedSOPClassUIDElement, AffectedSOPClassUIDElement},
      {InitiatorElement, ReceiverElement},
      {ReceiverElement, InitiatorElement},
      {AffectedSOPInstanceUIDElement, AffectedSOPInstanceUIDElement},
  };
  // Must be read now: (0000,0110) is not among the kept rows and is deleted with the rest, after
  // which the answer would carry 0.
  uint16_t messageID = RespondedMessageID(request);
  auto built = std::make_unique<DICOMCommandObject>();
  DICOMCommandObject* command = built.get();
  MoveRequestElements(request, command, Kept, sizeof Kept / sizeof Kept[0]);
  // A request without a class still gets a well-formed answer.
  if (!command->GetVR(CommandGroup, AffectedSOPClassUIDElement))
    command->Push(HeldUIDElement(AffectedSOPClassUIDElement, uid));
  PushCommandUS(command, CommandFieldElement, CStoreRSPCommand);
  PushCommandUS(command, MessageIDBeingRespondedToElement, messageID);
  PushCommandUS(command, DataSetTypeElement, NoDataSet);
  PushCommandUS(command, StatusElement, status);
  std::unique_ptr<VR> comment(ErrorCommentVR(errorComment));
  // The element stays owned here until Push accepts it; without comment text there is nothing to
  // push.
  if (comment && command->Push(comment.get())) comment.release();
  return built.release();
}

int CStoreRSP::Write(PDU_Service* pdu, DICOMCommandObject* request, uint16_t status, const char* errorComment) {
  if (!pdu) return 0;
  UID uid;
  // Once the response is built, request is empty, so after a failed send a second call with it
  // would no longer find its Message ID.
  return SendResponse(pdu, BuildResponse(uid, request, status, errorComment), nullptr, uid);
}

int CStoreRSP::Read(DICOMCommandObject* command) { return HasCommandField(command, CStoreRSPCommand); }

}  // namespace dimsekit
