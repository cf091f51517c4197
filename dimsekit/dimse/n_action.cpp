/*
 * Builds, sends and recognises the request and response for an action on an instance. Each Write
 * has its Build method make the command set, then passes it with the optional data set to a shared
 * send helper. The UID travels alongside: the derived class supplies it through GetUID, Build
 * fills the caller's variable, and the send call receives that same variable.
 */
#include <dimsekit/dimse/n_action.h>

#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/command_set.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

DICOMCommandObject* NActionRQ::BuildRequest(UID& uid, DICOMDataObject* actionInformation, const UID* instance,
                                            uint16_t actionTypeID) {
  if (!GetUID(uid)) return nullptr;
  DICOMCommandObject* command =
      NewNRequest(uid, RequestedSOPClassUIDElement, NActionRQCommand,
                  actionInformation ? DataSetPresent : NoDataSet, RequestedSOPInstanceUIDElement, instance);
  // The action type is specific to this service, so it is added after the common elements.
  PushCommandUS(command, ActionTypeIDElement, actionTypeID);
  return command;
}

int NActionRQ::Write(PDU_Service* pdu, DICOMDataObject* actionInformation, const UID* instance,
                     uint16_t actionTypeID) {
  if (!pdu) return 0;
  UID uid;
  return SendCommand(pdu, BuildRequest(uid, actionInformation, instance, actionTypeID), actionInformation, uid);
}

int NActionRQ::Write(PDU_Service* pdu, const UID* instance, uint16_t actionTypeID) {
  return Write(pdu, nullptr, instance, actionTypeID);
}

int NActionRQ::Read(DICOMCommandObject* command, PDU_Service* pdu, DICOMDataObject* dataSet) {
  return ReadWithDataSet(command, NActionRQCommand, pdu, dataSet);
}

DICOMCommandObject* NActionRSP::BuildResponse(UID& uid, DICOMCommandObject* request, const UID* instance,
                                              uint16_t actionTypeID, uint16_t status, DICOMDataObject* dataSet) {
  if (!request || !GetUID(uid)) return nullptr;
  DICOMCommandObject* command = NewNResponse(uid, request, NActionRSPCommand, instance, status, dataSet != nullptr);
  // Comes from the caller, not from request, so the caller must pass the type it is answering.
  PushCommandUS(command, ActionTypeIDElement, actionTypeID);
  return command;
}

// Type ID and status are both uint16_t, so swapping them still compiles.
int NActionRSP::Write(PDU_Service* pdu, DICOMCommandObject* request, const UID* instance, uint16_t actionTypeID,
                      uint16_t status, DICOMDataObject* dataSet) {
  if (!pdu) return 0;
  UID uid;
  return SendResponse(pdu, BuildResponse(uid, request, instance, actionTypeID, status, dataSet), dataSet, uid);
}

int NActionRSP::Read(DICOMCommandObject* command, PDU_Service* pdu, DICOMDataObject* dataSet) {
  return ReadWithDataSet(command, NActionRSPCommand, pdu, dataSet);
}

}  // namespace dimsekit
