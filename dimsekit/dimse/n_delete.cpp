/*
 * Builds, sends and recognises messages that consist of a command set alone. Each Write fills a
 * local UID through its Build method and sends with a null data set, and each Read judges the
 * command field without touching the association.
 */
#include <dimsekit/dimse/n_delete.h>

#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/command_set.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

DICOMCommandObject* NDeleteRQ::BuildRequest(UID& uid, const UID* instance) {
  if (!GetUID(uid)) return nullptr;
  // NoDataSet is fixed here to match the null data set that Write sends.
  return NewNRequest(uid, RequestedSOPClassUIDElement, NDeleteRQCommand, NoDataSet, RequestedSOPInstanceUIDElement,
                     instance);
}

int NDeleteRQ::Write(PDU_Service* pdu, const UID* instance) {
  if (!pdu) return 0;
  UID uid;
  return SendCommand(pdu, BuildRequest(uid, instance), nullptr, uid);
}

int NDeleteRQ::Read(DICOMCommandObject* command, PDU_Service*) { return HasCommandField(command, NDeleteRQCommand); }

DICOMCommandObject* NDeleteRSP::BuildResponse(UID& uid, DICOMCommandObject* request, const UID* instance,
                                              uint16_t status) {
  if (!request || !GetUID(uid)) return nullptr;
  // The 0 says that no data set follows, as Write sends none.
  return NewNResponse(uid, request, NDeleteRSPCommand, instance, status, 0);
}

int NDeleteRSP::Write(PDU_Service* pdu, DICOMCommandObject* request, const UID* instance, uint16_t status) {
  if (!pdu) return 0;
  UID uid;
  return SendResponse(pdu, BuildResponse(uid, request, instance, status), nullptr, uid);
}

int NDeleteRSP::Read(DICOMCommandObject* command, PDU_Service*) { return HasCommandField(command, NDeleteRSPCommand); }

}  // namespace dimsekit
