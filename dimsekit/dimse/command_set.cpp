/*
 * Makes command elements, assembles the shared parts of requests and responses from them, and
 * sends or checks finished command sets. A request usually starts in a New function, gets further
 * elements from its message class and ends in SendCommand, which picks one presentation context
 * for command and data set. A response goes through SendResponse, which prefers the context of the
 * last command read. Both senders take ownership of the command, so the caller must not touch it
 * afterwards.
 */
#include <dimsekit/dimse/command_set.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/message_id.h>
#include <dimsekit/dimse/uid_elements.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

namespace {
const uint32_t TitleBytes = 16;  // an AE title is at most 16 characters
const uint32_t CommentBytes = 64;  // an LO value is at most 64 characters

uint32_t TitleLength(const char* title) { return BoundedLength(title, TitleBytes); }
}  // namespace

// The limit is tested before the character, so a text without a terminating zero is read no
// further than max.
uint32_t BoundedLength(const char* text, uint32_t max) {
  uint32_t length = 0;
  while (text && length < max && text[length]) ++length;
  return length;
}

int PushCommandUS(DICOMObject* command, uint16_t element, uint16_t value) {
  return command->SetUInt16(CommandGroup, element, value, 0) != 0;
}

VR* HeldUIDElement(uint16_t element, const UID& uid) {
  // The cap limits the copy to UID::Capacity bytes even if Length is larger. An empty UID or a
  // failed allocation still gives the element, with length 0.
  uint32_t length = uid.Length < UID::Capacity ? uid.Length : UID::Capacity;
  if (!length) return new VR(CommandGroup, element, 0, 0);
  void* data = std::malloc(length);
  if (!data) return new VR(CommandGroup, element, 0, 0);
  std::memcpy(data, uid.Text, length);
  return new VR(CommandGroup, element, length, data);
}

VR* MoveDestinationVR(const char* title) {
  VR* vr = new VR(CommandGroup, MoveDestinationElement, TitleBytes, 1);
  if (!vr->Data) return vr;
  // The fill comes first so that the title overwrites it: ARCHIVE gives 7 letters and 9 spaces,
  // and a title of 20 characters is cut to 16.
  std::memset(vr->Data, ' ', TitleBytes);
  std::memcpy(vr->Data, title ? title : "", TitleLength(title));
  return vr;
}

VR* PaddedTitleVR(uint16_t element, const char* title) {
  uint32_t length = TitleLength(title);
  VR* vr = new VR(CommandGroup, element, length, 1);
  if (!vr->Data) return vr;
  // Length can be one more than length, because the element is made even: for 7 characters, 8
  // bytes are filled with spaces and 7 overwritten, which leaves the pad.
  std::memset(vr->Data, ' ', vr->Length);
  std::memcpy(vr->Data, title, length);
  return vr;
}

VR* ErrorCommentVR(const char* text) {
  uint32_t length = BoundedLength(text, CommentBytes);
  if (!length) return nullptr;
  VR* vr = new VR(CommandGroup, ErrorCommentElement, length, 1);
  if (!vr->Data) return vr;
  std::memset(vr->Data, ' ', vr->Length);
  std::memcpy(vr->Data, text, length);
  return vr;
}

std::string ErrorCommentText(DICOMCommandObject& command) {
  std::string text;
  if (char* comment = command.CopyText(CommandGroup, ErrorCommentElement, CommentBytes)) {
    text = comment;
    std::free(comment);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

uint16_t RespondedMessageID(DICOMCommandObject* request) {
  return request ? request->GetUInt16(CommandGroup, MessageIDElement) : 0;
}

int CopyRequestElement(DICOMCommandObject* request, DICOMObject* command, uint16_t element) {
  VR* held = request ? request->GetVR(CommandGroup, element) : nullptr;
  if (!held) return 0;
  std::unique_ptr<VR> copy{CloneVR(held)};
  if (!copy || !command->Push(copy.get())) return 0;
  copy.release();
  return 1;
}

void MoveRequestElements(DICOMCommandObject* request, DICOMCommandObject* command, const MovedElement* moved,
                         uint32_t count) {
  // Each popped element belongs to vr, so skipping one, or failing to push it, deletes it.
  while (std::unique_ptr<VR> vr{request->Pop()}) {
    const MovedElement* row = nullptr;
    for (uint32_t i = 0; i < count && !row; ++i)
      if (vr->Group == CommandGroup && vr->Element == moved[i].From) row = &moved[i];
    // A peer that repeats an element must not make the answer repeat it.
    if (!row || command->GetVR(CommandGroup, row->To)) continue;
    // The tag changes only after the lookup by the old one, so two rows can exchange elements:
    // with Initiator to Receiver and Receiver to Initiator, each is matched by its tag in the
    // request and neither displaces the other.
    vr->Element = row->To;
    if (command->Push(vr.get())) vr.release();
  }
}

int SendCommand(PDU_Service* pdu, DICOMCommandObject* command, DICOMDataObject* dataSet, const UID& uid) {
  std::unique_ptr<DICOMCommandObject> owned(command);
  if (!owned) return 0;
  // Without a data set there is no encoding to match, so the context follows from uid alone.
  if (!dataSet) return pdu->Write(owned.get(), uid);
  // The command set goes on the context its data set can travel on, and
  // nothing goes when there is none.
  const uint8_t pcid = pdu->GetPresentationContextID(uid) ? pdu->GetPCIDForDataSet(uid, dataSet) : 0;
  // A pcid of 0 means no usable context, since valid IDs are odd numbers from 1; the command is
  // then not written.
  int sent = pcid && pdu->Write(owned.get(), pcid);
  owned.reset();
  // A data set without its command would mean nothing to the peer, so it stays unsent.
  if (!sent) return 0;
  return pdu->Write(dataSet, pcid);
}

int SendResponse(PDU_Service* pdu, DICOMCommandObject* command, DICOMDataObject* dataSet, const UID& uid) {
  std::unique_ptr<DICOMCommandObject> owned(command);
  if (!owned) return 0;
  const uint8_t pcid = pdu->CommandContextID;
  if (!pcid) return SendCommand(pdu, owned.release(), dataSet, uid);
  int sent = pdu->Write(owned.get(), pcid);
  owned.reset();
  if (!sent) return 0;
  if (dataSet) return pdu->Write(dataSet, pcid);
  return 1;
}

int NamesClass(DICOMCommandObject* command, const UID& uid) {
  UID named;
  return command && UIDFromVR(named, command->GetVR(CommandGroup, AffectedSOPClassUIDElement)) && named == uid;
}

int HasCommandField(DICOMCommandObject* command, uint16_t field) {
  return command && command->GetUInt16(CommandGroup, CommandFieldElement) == field;
}

int AnnouncesDataSet(DICOMCommandObject* command) {
  return command && command->GetUInt16(CommandGroup, DataSetTypeElement) != NoDataSet;
}

int ReadWithDataSet(DICOMCommandObject* command, uint16_t field, PDU_Service* pdu, DICOMObject* dataSet) {
  if (!HasCommandField(command, field)) return 0;
  // With pdu or dataSet null, an announced data set stays unread and the result is still 1;
  // fetching it is then up to the caller.
  if (AnnouncesDataSet(command) && pdu && dataSet) return pdu->Read(dataSet);
  return 1;
}

int ReadRequestWithDataSet(DICOMCommandObject* command, uint16_t field, PDU_Service* pdu, DICOMObject* dataSet) {
  return AnnouncesDataSet(command) && ReadWithDataSet(command, field, pdu, dataSet);
}

DICOMCommandObject* NewCRequest(const UID& uid, uint16_t field, uint16_t dataSetType) {
  auto built = std::make_unique<DICOMCommandObject>();
  DICOMCommandObject* command = built.get();
  command->Push(HeldUIDElement(AffectedSOPClassUIDElement, uid));
  PushCommandUS(command, CommandFieldElement, field);
  // Every build draws its own Message ID, so building a request twice uses up two.
  PushCommandUS(command, MessageIDElement, DrawMessageID());
  PushCommandUS(command, DataSetTypeElement, dataSetType);
  return built.release();
}

DICOMCommandObject* NewNRequest(const UID& uid, uint16_t classElement, uint16_t field, uint16_t dataSetType,
                                uint16_t instanceElement, const UID* instance) {
  auto built = std::make_unique<DICOMCommandObject>();
  DICOMCommandObject* command = built.get();
  // The tag is a parameter because the N- services differ: N-CREATE names an Affected SOP Class,
  // N-GET a Requested one.
  command->Push(VRFromUID(&uid, CommandGroup, classElement));
  PushCommandUS(command, CommandFieldElement, field);
  PushCommandUS(command, MessageIDElement, DrawMessageID());
  PushCommandUS(command, DataSetTypeElement, dataSetType);
  if (instance) command->Push(VRFromUID(instance, CommandGroup, instanceElement));
  return built.release();
}

DICOMCommandObject* NewNResponse(const UID& uid, DICOMCommandObject* request, uint16_t field,
                                 const UID* instance, uint16_t status, int hasDataSet) {
  auto built = std::make_unique<DICOMCommandObject>();
  DICOMCommandObject* command = built.get();
  command->Push(VRFromUID(&uid, CommandGroup, AffectedSOPClassUIDElement));
  PushCommandUS(command, CommandFieldElement, field);
  PushCommandUS(command, MessageIDBeingRespondedToElement, RespondedMessageID(request));
  PushCommandUS(command, DataSetTypeElement, hasDataSet ? DataSetPresent : NoDataSet);
  PushCommandUS(command, StatusElement, status);
  if (instance) {
    command->Push(VRFromUID(instance, CommandGroup, AffectedSOPInstanceUIDElement));
  } else {
    // The result is ignored on purpose: if the request is null or has no (0000,1000), the response
    // simply goes without an instance UID.
    CopyRequestElement(request, command, AffectedSOPInstanceUIDElement);
  }
  return built.release();
}

}  // namespace dimsekit
