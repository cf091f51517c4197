/*
 * Builds, sends and reads the N-SET messages, both of which can carry a data set. Each Write
 * obtains its UID through the Build method, then sends command set and data set in one helper
 * call; both Reads leave the field check and the data set to ReadWithDataSet.
 */
#include <dimsekit/dimse/n_set.h>

#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/command_set.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

DICOMCommandObject* NSetRQ::BuildRequest(UID& uid, const UID* instance) {
  if (!GetUID(uid)) return nullptr;
  // The announcement is fixed because this method never sees the list: whoever sends the command
  // must follow it with one.
  return NewNRequest(uid, RequestedSOPClassUIDElement, NSetRQCommand, DataSetPresent,
                     RequestedSOPInstanceUIDElement, instance);
}

int NSetRQ::Write(PDU_Service* pdu, DICOMDataObject* modificationList, const UID* instance) {
  if (!pdu) return 0;
  UID uid;
  return SendCommand(pdu, BuildRequest(uid, instance), modificationList, uid);
}

int NSetRQ::Read(DICOMCommandObject* command, PDU_Service* pdu, DICOMDataObject* dataSet) {
  return ReadWithDataSet(command, NSetRQCommand, pdu, dataSet);
}

DICOMCommandObject* NSetRSP::BuildResponse(UID& uid, DICOMCommandObject* request, const UID* instance,
                                           uint16_t status, DICOMDataObject* dataSet) {
  // Tested first because the response draws on the request, for example for the instance when none
  // is given.
  if (!request || !GetUID(uid)) return nullptr;
  return NewNResponse(uid, request, NSetRSPCommand, instance, status, dataSet != nullptr);
}

int NSetRSP::Write(PDU_Service* pdu, DICOMCommandObject* request, const UID* instance, uint16_t status,
                   DICOMDataObject* dataSet) {
  if (!pdu) return 0;
  UID uid;
  return SendResponse(pdu, BuildResponse(uid, request, instance, status, dataSet), dataSet, uid);
}

int NSetRSP::Read(DICOMCommandObject* command, PDU_Service* pdu, DICOMDataObject* dataSet) {
  return ReadWithDataSet(command, NSetRSPCommand, pdu, dataSet);
}

}  // namespace dimsekit
