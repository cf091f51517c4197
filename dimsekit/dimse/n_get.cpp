/*
 * Builds, sends and recognises the two N-GET messages. Each Write lets its Build method assemble
 * the command set around the UID that GetUID supplies, then hands it to a shared send helper; each
 * Read checks the command field before it accepts the message.
 */
#include <dimsekit/dimse/n_get.h>

#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/command_set.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

DICOMCommandObject* NGetRQ::BuildRequest(UID& uid, DICOMObject* attributeList, const UID* instance) {
  if (!GetUID(uid)) return nullptr;
  DICOMCommandObject* command = NewNRequest(uid, RequestedSOPClassUIDElement, NGetRQCommand, NoDataSet,
                                            RequestedSOPInstanceUIDElement, instance);
  // The request carries no data set, so the wanted tags travel inside the command set itself.
  command->Push(BuildTagList(CommandGroup, AttributeIdentifierListElement, attributeList));
  return command;
}

int NGetRQ::Write(PDU_Service* pdu, DICOMObject* attributeList, const UID* instance) {
  if (!pdu) return 0;
  UID uid;
  return SendCommand(pdu, BuildRequest(uid, attributeList, instance), nullptr, uid);
}

int NGetRQ::Read(DICOMCommandObject* command, PDU_Service*, DICOMObject* attributeList) {
  if (!HasCommandField(command, NGetRQCommand)) return 0;
  // Without attributeList the tags are skipped and the result is still 1.
  if (attributeList) ExpandTagList(command->GetVR(CommandGroup, AttributeIdentifierListElement), attributeList);
  return 1;
}

DICOMCommandObject* NGetRSP::BuildResponse(UID& uid, DICOMCommandObject* request, const UID* instance,
                                           uint16_t status, DICOMDataObject* dataSet) {
  if (!request || !GetUID(uid)) return nullptr;
  // Only the presence of dataSet matters here: it decides what the command set announces, and
  // Write passes the same pointer on to be sent.
  return NewNResponse(uid, request, NGetRSPCommand, instance, status, dataSet != nullptr);
}

int NGetRSP::Write(PDU_Service* pdu, DICOMCommandObject* request, const UID* instance, uint16_t status,
                   DICOMDataObject* dataSet) {
  if (!pdu) return 0;
  UID uid;
  return SendResponse(pdu, BuildResponse(uid, request, instance, status, dataSet), dataSet, uid);
}

int NGetRSP::Read(DICOMCommandObject* command, PDU_Service* pdu, DICOMDataObject* dataSet) {
  return ReadWithDataSet(command, NGetRSPCommand, pdu, dataSet);
}

}  // namespace dimsekit
