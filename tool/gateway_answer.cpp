// GatewayAnswer: a response built from the request's own elements, so that
// the client takes it for the answer to that request.
#include "tool/gateway_answer.h"

#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/command_set.h>
#include <dimsekit/dimse/uid_elements.h>
#include <dimsekit/model/dicom_object.h>

namespace dimsekit::tool {

namespace {

// Pushes a copy of the request's (0000,first), else of its (0000,second),
// as (0000,first).
void CopyEither(DICOMCommandObject* request, DICOMCommandObject* response, uint16_t first, uint16_t second) {
  VR* held = request->GetVR(CommandGroup, first);
  if (!held) held = request->GetVR(CommandGroup, second);
  VR* copy = CloneVR(held);
  if (!copy) return;
  copy->Element = first;
  response->Push(copy);
}

}  // namespace

DICOMCommandObject* GatewayAnswer(DICOMCommandObject* request, uint16_t status) {
  DICOMCommandObject* response = new DICOMCommandObject;
  CopyEither(request, response, AffectedSOPClassUIDElement, RequestedSOPClassUIDElement);
  PushCommandUS(response, CommandFieldElement,
                static_cast<uint16_t>(request->GetUInt16(CommandGroup, CommandFieldElement) | ResponseCommandBit));
  PushCommandUS(response, MessageIDBeingRespondedToElement, RespondedMessageID(request));
  PushCommandUS(response, DataSetTypeElement, NoDataSet);
  PushCommandUS(response, StatusElement, status);
  CopyEither(request, response, AffectedSOPInstanceUIDElement, RequestedSOPInstanceUIDElement);
  return response;
}

}  // namespace dimsekit::tool
