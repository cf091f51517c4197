/*
 * Builds, sends and reads C-FIND requests and responses, the command set first and then the data
 * set that goes with it. BuildResponse settles the data set type from whether a result is given
 * and completes that result with a query level before SendResponse gets it. The short Write
 * derives the status from the result too, so a query is answered by calls with results and a last
 * call without one.
 */
#include <dimsekit/dimse/c_find.h>

#include <cstring>
#include <memory>

#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/command_set.h>
#include <dimsekit/model/common_tags.h>
#include <dimsekit/model/type_code.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

namespace {
const uint32_t QueryLevelMaxBytes = 16;  // a CS value
}  // namespace

void AddQueryLevel(DICOMDataObject* result, const char* level) {
  // A level already in the result wins over the caller's.
  if (!result || !level || result->GetVR(QueryLevelGroup, QueryLevelElement)) return;
  // At most 16 bytes are taken; a longer level is cut.
  uint32_t length = BoundedLength(level, QueryLevelMaxBytes);
  // The constructor makes an odd length even with a zero byte.
  VR* vr = new VR(QueryLevelGroup, QueryLevelElement, length, 1);
  // Copies the text without its pad: STUDY has length 5 in a value of 6 bytes, and the sixth stays
  // zero.
  if (vr->Data) std::memcpy(vr->Data, level, length);
  vr->TypeCode = TypeCS;
  result->Push(vr);
}

DICOMCommandObject* CFindRQ::BuildRequest(UID& uid) {
  if (!GetUID(uid)) return nullptr;
  DICOMCommandObject* command = NewCRequest(uid, CFindRQCommand, DataSetPresent);
  // NewCRequest is not given a priority, so it is added here.
  PushCommandUS(command, PriorityElement, MediumPriority);
  return command;
}

int CFindRQ::Write(PDU_Service* pdu, DICOMDataObject* identifier) {
  if (!pdu) return 0;
  UID uid;
  return SendCommand(pdu, BuildRequest(uid), identifier, uid);
}

int CFindRQ::Read(DICOMCommandObject* command, PDU_Service* pdu, DICOMDataObject* identifier) {
  return ReadRequestWithDataSet(command, CFindRQCommand, pdu, identifier);
}

int CFindRQ::Read(DICOMCommandObject* command) { return ReadRequestWithDataSet(command, CFindRQCommand, nullptr, nullptr); }

DICOMCommandObject* CFindRSP::BuildResponse(UID& uid, DICOMCommandObject* request, uint16_t status,
                                            DICOMDataObject* result, const char* level) {
  if (!request || !GetUID(uid)) return nullptr;
  auto built = std::make_unique<DICOMCommandObject>();
  DICOMCommandObject* command = built.get();
  // Copied, not moved as in C-ECHO: the same request has to serve every pending response and the
  // final one.
  CopyRequestElement(request, command, AffectedSOPClassUIDElement);
  CopyRequestElement(request, command, InitiatorElement);
  CopyRequestElement(request, command, ReceiverElement);
  PushCommandUS(command, CommandFieldElement, CFindRSPCommand);
  PushCommandUS(command, MessageIDBeingRespondedToElement, RespondedMessageID(request));
  PushCommandUS(command, DataSetTypeElement, result ? DataSetPresent : NoDataSet);
  PushCommandUS(command, StatusElement, status);
  // Changes the caller's result in place; without a result or a level it does nothing.
  AddQueryLevel(result, level);
  return built.release();
}

int CFindRSP::Write(PDU_Service* pdu, DICOMCommandObject* request, uint16_t status, DICOMDataObject* result,
                    const char* level) {
  if (!pdu) return 0;
  UID uid;
  return SendResponse(pdu, BuildResponse(uid, request, status, result, level), result, uid);
}

int CFindRSP::Write(PDU_Service* pdu, DICOMCommandObject* request, DICOMDataObject* result, const char* level) {
  // A null result therefore ends the query with success; another final status needs the long form.
  return Write(pdu, request, result ? PendingStatus : SuccessStatus, result, level);
}

int CFindRSP::Read(DICOMCommandObject* command, PDU_Service* pdu, DICOMDataObject* result) {
  return ReadWithDataSet(command, CFindRSPCommand, pdu, result);
}

int CFindRSP::Read(DICOMCommandObject* command) { return HasCommandField(command, CFindRSPCommand); }

}  // namespace dimsekit
