// Building blocks shared by the DIMSE message classes: the fixed-form
// command elements (US numbers, held UIDs, AE titles), the elements taken
// over from a request, the common parts of requests and responses, sending a
// built command set with its data set, and the tests a reader or provider
// applies to a received command.
// Every element built here carries no VR code: command sets always travel
// implicit VR little endian, where only tag, length and value count.
#pragma once

#include <cstdint>
#include <string>

#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/uid.h>

namespace dimsekit {

class PDU_Service;

// Characters of text before its terminating zero, at most max (0 for null).
uint32_t BoundedLength(const char* text, uint32_t max);

// Pushes (0000,element) holding value as 2 little-endian bytes. TRUE on success.
int PushCommandUS(DICOMObject* command, uint16_t element, uint16_t value);

// A new element (0000,element) with exactly the UID's length and text, as
// the message's GetUID supplied them (an odd length stays odd here; the
// encoder adds the pad byte).
VR* HeldUIDElement(uint16_t element, const UID& uid);

// A new (0000,0600) of exactly 16 bytes: spaces, overwritten from the front
// by at most 16 characters of title.
VR* MoveDestinationVR(const char* title);

// A new AE element (0000,element) holding title with its length made even
// by one trailing space.
VR* PaddedTitleVR(uint16_t element, const char* title);

// A new (0000,0902) Error Comment holding at most 64 characters of text,
// made even by one trailing space; null for a null or empty text.
VR* ErrorCommentVR(const char* text);
// The Error Comment (0000,0902) of a received command: at most 64
// characters, its trailing spaces (an odd comment's pad) removed; empty
// when it has none.
std::string ErrorCommentText(DICOMCommandObject& command);

// Message ID Being Responded To for request: its (0000,0110), 0 when absent.
uint16_t RespondedMessageID(DICOMCommandObject* request);

// One element that a consuming response (C-ECHO-RSP, C-STORE-RSP) takes over
// from its request: (0000,From) moves into the response as (0000,To).
struct MovedElement {
  uint16_t From;
  uint16_t To;
};
// Takes every element out of request, which is empty afterwards: the first
// (0000,From) of each of the count rows of moved goes into command as
// (0000,To); everything else, a repeated element included, is deleted.
void MoveRequestElements(DICOMCommandObject* request, DICOMCommandObject* command, const MovedElement* moved,
                         uint32_t count);

// Pushes a copy of the request's (0000,element) into command when the
// request has one. TRUE when copied, FALSE when absent.
int CopyRequestElement(DICOMCommandObject* request, DICOMObject* command, uint16_t element);

// 1 when command's Affected SOP Class UID (0000,0002), its pad byte removed
// (UIDFromVR), is uid: the test by which a provider takes a command as its own.
int NamesClass(DICOMCommandObject* command, const UID& uid);
// 1 when command is present and its Command Field (absent reads as 0) is field.
int HasCommandField(DICOMCommandObject* command, uint16_t field);
// 1 when command announces a data set: a Data Set Type other than 0101H (absent reads as 0).
int AnnouncesDataSet(DICOMCommandObject* command);
// The common Read: 1 when the Command Field is field and, when a data set is
// announced and pdu and dataSet are given, it was read from pdu into dataSet.
int ReadWithDataSet(DICOMCommandObject* command, uint16_t field, PDU_Service* pdu, DICOMObject* dataSet);
// The Read of a request that must bring a data set (C-STORE, C-FIND, C-MOVE):
// as ReadWithDataSet, but 0 when no data set is announced.
int ReadRequestWithDataSet(DICOMCommandObject* command, uint16_t field, PDU_Service* pdu, DICOMObject* dataSet);

// The shared part of a C- request: (0000,0002) held from uid, Command Field,
// a new Message ID and Data Set Type. Caller owns the result.
DICOMCommandObject* NewCRequest(const UID& uid, uint16_t field, uint16_t dataSetType);
// The shared part of an N- request: (0000,classElement) from uid through
// VRFromUID, Command Field, a new Message ID, Data Set Type, and
// (0000,instanceElement) from instance when given. Caller owns the result.
DICOMCommandObject* NewNRequest(const UID& uid, uint16_t classElement, uint16_t field, uint16_t dataSetType,
                                uint16_t instanceElement, const UID* instance);
// The shared part of an N- response: (0000,0002) from uid through
// VRFromUID, Command Field, Message ID Being Responded To, Data Set Type
// (0102H when hasDataSet, else 0101H), Status, and (0000,1000) from instance,
// or else copied from the request when it has one. request is left as it was.
DICOMCommandObject* NewNResponse(const UID& uid, DICOMCommandObject* request, uint16_t field,
                                 const UID* instance, uint16_t status, int hasDataSet);

// Sends command (deleted here, also on failure) on the context proposed for
// uid, then dataSet when given and the command went out; with a data set
// both go on the accepted context of uid that carries it as it is
// (PDU_Service::GetPCIDForDataSet), and nothing goes when none does. Both
// objects are drained. 1 when every write succeeded; 0, sending nothing, for
// a null command, so that a writer can pass on what its Build returned.
int SendCommand(PDU_Service* pdu, DICOMCommandObject* command, DICOMDataObject* dataSet, const UID& uid);
// As SendCommand, for a response: it goes on the context of the request it
// answers, the last command set read from pdu (PS3.7 9.3), whichever other
// contexts carry the same class. Only when no command set has been read on
// this association is the context looked up by uid.
int SendResponse(PDU_Service* pdu, DICOMCommandObject* command, DICOMDataObject* dataSet, const UID& uid);

}  // namespace dimsekit
