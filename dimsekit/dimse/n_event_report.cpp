/*
 * Builds, sends and recognises event notices and their answers. A request announces a data set
 * only when event information is given, and the same pointer then goes to the send call, so flag
 * and content agree. Answers are built from the request they reply to, and a shorter Write fills
 * in the success status. Each Read names the command field it expects and leaves the data set to a
 * shared helper.
 */
#include <dimsekit/dimse/n_event_report.h>

#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/command_set.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

DICOMCommandObject* NEventReportRQ::BuildRequest(UID& uid, DICOMDataObject* eventInformation, const UID* instance,
                                                 uint16_t eventTypeID) {
  if (!GetUID(uid)) return nullptr;
  DICOMCommandObject* command =
      NewNRequest(uid, AffectedSOPClassUIDElement, NEventReportRQCommand,
                  eventInformation ? DataSetPresent : NoDataSet, AffectedSOPInstanceUIDElement, instance);
  // NewNRequest is given no event type, so this element is added to its result.
  PushCommandUS(command, EventTypeIDElement, eventTypeID);
  return command;
}

int NEventReportRQ::Write(PDU_Service* pdu, DICOMDataObject* eventInformation, const UID* instance,
                          uint16_t eventTypeID) {
  if (!pdu) return 0;
  UID uid;
  return SendCommand(pdu, BuildRequest(uid, eventInformation, instance, eventTypeID), eventInformation, uid);
}

int NEventReportRQ::Write(PDU_Service* pdu, const UID* instance, uint16_t eventTypeID) {
  // The null information makes BuildRequest choose NoDataSet, so the command goes out alone.
  return Write(pdu, nullptr, instance, eventTypeID);
}

int NEventReportRQ::Read(DICOMCommandObject* command, PDU_Service* pdu, DICOMDataObject* dataSet) {
  return ReadWithDataSet(command, NEventReportRQCommand, pdu, dataSet);
}

DICOMCommandObject* NEventReportRSP::BuildResponse(UID& uid, DICOMCommandObject* request, const UID* instance,
                                                   uint16_t status, uint16_t eventTypeID,
                                                   DICOMDataObject* dataSet) {
  if (!request || !GetUID(uid)) return nullptr;
  DICOMCommandObject* command =
      NewNResponse(uid, request, NEventReportRSPCommand, instance, status, dataSet != nullptr);
  PushCommandUS(command, EventTypeIDElement, eventTypeID);
  return command;
}

// Status comes before the event type here, the reverse of NActionRSP::Write.
int NEventReportRSP::Write(PDU_Service* pdu, DICOMCommandObject* request, const UID* instance, uint16_t status,
                           uint16_t eventTypeID, DICOMDataObject* dataSet) {
  if (!pdu) return 0;
  UID uid;
  return SendResponse(pdu, BuildResponse(uid, request, instance, status, eventTypeID, dataSet), dataSet, uid);
}

int NEventReportRSP::Write(PDU_Service* pdu, DICOMCommandObject* request, const UID* instance,
                           uint16_t eventTypeID, DICOMDataObject* dataSet) {
  // In this form the fourth argument is the event type; in the full form that place holds the
  // status.
  return Write(pdu, request, instance, SuccessStatus, eventTypeID, dataSet);
}

int NEventReportRSP::Read(DICOMCommandObject* command, PDU_Service* pdu, DICOMDataObject* dataSet) {
  return ReadWithDataSet(command, NEventReportRSPCommand, pdu, dataSet);
}

}  // namespace dimsekit
