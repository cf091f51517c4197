/*
 * Carries out one C-STORE exchange from either end. As user, Write sends the request, reads one
 * message back and leaves its status and comment in the object. As provider, Read checks the class
 * and hands the rest to AnswerStore, which calls the hooks.
 */
#include <dimsekit/dimse/standard_storage.h>

#include <cstdio>

#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/command_set.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

int StandardStorage::GetUID(UID& uid) { return GetClassUID(uid); }

uint16_t StandardStorage::HandleStore(DICOMDataObject*, PDU_Service*) { return SuccessStatus; }

const char* StandardStorage::GetErrorComment() { return nullptr; }

int StandardStorage::Write(PDU_Service* pdu, DICOMDataObject* dataSet, VR* moveOriginatorMessageID,
                           const char* moveOriginatorAETitle) {
  ResponseStatus = SuccessStatus;
  ResponseErrorComment[0] = '\0';
  if (!CStoreRQ::Write(pdu, dataSet, moveOriginatorMessageID, moveOriginatorAETitle)) return 0;
  DICOMCommandObject response;
  // Only one message is read, so anything but a C-STORE-RSP ends the call with 0 and
  // ResponseStatus still 0000H.
  if (!pdu->Read(&response) || !CStoreRSP::Read(&response)) return 0;
  ResponseStatus = response.GetUInt16(CommandGroup, StatusElement);
  std::snprintf(ResponseErrorComment, sizeof ResponseErrorComment, "%s", ErrorCommentText(response).c_str());
  return IsSuccessStatus(ResponseStatus);
}

int StandardStorage::Write(PDU_Service* pdu, DICOMDataObject* dataSet) {
  return Write(pdu, dataSet, nullptr, nullptr);
}

int StandardStorage::Read(PDU_Service* pdu, DICOMCommandObject* command, DICOMDataObject* dataSet) {
  UID own;
  // The class is compared before AnswerStore reads the data set.
  if (!GetUID(own) || !pdu || !command || !dataSet || !NamesClass(command, own)) return 0;
  return AnswerStore(*this, pdu, command, dataSet);
}

}  // namespace dimsekit
