/*
 * Carries the creation of an instance: the request takes an optional attribute list, the response
 * a status and an optional data set. Both command sets come whole from the shared builders, with
 * no element added here. The derived class's GetUID decides the SOP class, and when it fails no
 * command set is built.
 */
#include <dimsekit/dimse/n_create.h>

#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/command_set.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

DICOMCommandObject* NCreateRQ::BuildRequest(UID& uid, DICOMDataObject* attributeList, const UID* instance) {
  if (!GetUID(uid)) return nullptr;
  // Class and instance go into the Affected elements, unlike N-ACTION and N-DELETE, whose requests
  // use the Requested ones.
  return NewNRequest(uid, AffectedSOPClassUIDElement, NCreateRQCommand, attributeList ? DataSetPresent : NoDataSet,
                     AffectedSOPInstanceUIDElement, instance);
}

int NCreateRQ::Write(PDU_Service* pdu, DICOMDataObject* attributeList, const UID* instance) {
  if (!pdu) return 0;
  UID uid;
  return SendCommand(pdu, BuildRequest(uid, attributeList, instance), attributeList, uid);
}

int NCreateRQ::Write(PDU_Service* pdu, const UID* instance) { return Write(pdu, nullptr, instance); }

int NCreateRQ::Read(DICOMCommandObject* command, PDU_Service* pdu, DICOMDataObject* dataSet) {
  return ReadWithDataSet(command, NCreateRQCommand, pdu, dataSet);
}

DICOMCommandObject* NCreateRSP::BuildResponse(UID& uid, DICOMCommandObject* request, const UID* instance,
                                              uint16_t status, DICOMDataObject* dataSet) {
  // request is tested first, so without one GetUID does not run and uid stays untouched.
  if (!request || !GetUID(uid)) return nullptr;
  return NewNResponse(uid, request, NCreateRSPCommand, instance, status, dataSet != nullptr);
}

int NCreateRSP::Write(PDU_Service* pdu, DICOMCommandObject* request, const UID* instance, uint16_t status,
                      DICOMDataObject* dataSet) {
  if (!pdu) return 0;
  UID uid;
  return SendResponse(pdu, BuildResponse(uid, request, instance, status, dataSet), dataSet, uid);
}

int NCreateRSP::Read(DICOMCommandObject* command, PDU_Service* pdu, DICOMDataObject* dataSet) {
  return ReadWithDataSet(command, NCreateRSPCommand, pdu, dataSet);
}

}  // namespace dimsekit
