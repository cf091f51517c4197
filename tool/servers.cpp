// Server modes of the dicom program: echo, store and combined responders.
// They answer with command sets they build themselves:
//   C-ECHO answer:  the request's (0000,0002) and (0000,0800), its (0000,0100)
//                   set to 8030H, its (0000,0110) re-tagged (0000,0120), and
//                   status 0000H, on the Verification context;
//   C-STORE answer: 8001H, the Message ID twice, Initiator and Receiver as
//                   16-bit values, priority 0, no data set, status 0000H, on
//                   the context of the received object's SOP class.
// Every received data set is released once it has been answered, on a short
// detached thread of its own when the Threaded setting is on.
#include "tool/servers.h"

#include <cstdio>

#include "tool/dump.h"
#include "tool/settings.h"
#include "toolkit/dimse/command_fields.h"
#include "toolkit/dimse/command_set.h"
#include "toolkit/model/dicom_object.h"
#include "toolkit/model/uid.h"
#include "toolkit/model/vr.h"
#include "toolkit/net/pdu_service.h"
#include "toolkit/net/socket.h"
#include "toolkit/platform/thread.h"

namespace {

const char VerificationUID[] = "1.2.840.10008.1.1";
const size_t ReleaseThreadStack = 32 * 1024;  // raised to the system minimum where that is larger

// Builds the C-ECHO answer from the request's own elements, taking every
// element out of the request. When print is set each element is listed on
// standard error as it is taken.
void BuildEchoAnswer(DICOMCommandObject& request, DICOMCommandObject& answer, bool print) {
  while (VR* vr = request.Pop()) {
    if (print) PrintObjectLine(vr);
    if (vr->Group != CommandGroup) {
      delete vr;
      continue;
    }
    switch (vr->Element) {
      case AffectedSOPClassUIDElement:
      case DataSetTypeElement:
        answer.Push(vr);
        break;
      case CommandFieldElement:
        delete vr;
        PushCommandUS(&answer, CommandFieldElement, CEchoRSPCommand);
        break;
      case MessageIDElement:
        vr->Element = MessageIDBeingRespondedToElement;
        answer.Push(vr);
        break;
      default:
        delete vr;
        break;
    }
  }
  PushCommandUS(&answer, StatusElement, SuccessStatus);
}

int SendEchoAnswer(PDU_Service& pdu, DICOMCommandObject& request, bool print) {
  DICOMCommandObject answer;
  BuildEchoAnswer(request, answer, print);
  return pdu.Write(&answer, UID(VerificationUID));
}

// The C-STORE answer for request, on the context of sopClass.
int SendStoreAnswer(PDU_Service& pdu, DICOMCommandObject& request, const UID& sopClass) {
  uint16_t messageID = request.GetUInt16(CommandGroup, MessageIDElement);
  DICOMCommandObject answer;
  PushCommandUS(&answer, CommandFieldElement, CStoreRSPCommand);
  PushCommandUS(&answer, MessageIDElement, messageID);
  PushCommandUS(&answer, MessageIDBeingRespondedToElement, messageID);
  PushCommandUS(&answer, InitiatorElement, request.GetUInt16(CommandGroup, InitiatorElement));
  PushCommandUS(&answer, ReceiverElement, request.GetUInt16(CommandGroup, ReceiverElement));
  PushCommandUS(&answer, PriorityElement, MediumPriority);
  PushCommandUS(&answer, DataSetTypeElement, NoDataSet);
  PushCommandUS(&answer, StatusElement, SuccessStatus);
  return pdu.Write(&answer, sopClass);
}

// Takes the SOP Class UID (0008,0016) of dataSet into sopClass, at most 64
// characters of it; without one sopClass keeps the previous answer's class.
void TakeSOPClass(DICOMDataObject* dataSet, UID& sopClass) {
  VR* vr = dataSet->GetVR(0x0008, 0x0016);
  if (!vr || !vr->Data) return;
  sopClass.Set(static_cast<const char*>(vr->Data), vr->Length);
}

// Releases dataSet at once, or on a detached thread when Threaded is on.
void ReleaseDataSet(DICOMDataObject* dataSet, bool reportThreadFailure) {
  if (!Threaded) {
    delete dataSet;
    return;
  }
  if (StartDetachedThread(ReleaseObjectThread, dataSet, ReleaseThreadStack)) return;
  if (reportThreadFailure) std::fputs("Unable to create thread\n", stderr);
  delete dataSet;
}

// Reads the data set of a C-STORE request, answers it and then releases it.
// 0 when the data set could not be read.
int AnswerStore(PDU_Service& pdu, DICOMCommandObject& request, UID& sopClass, bool reportThreadFailure) {
  DICOMDataObject* dataSet = new DICOMDataObject;
  if (!pdu.Read(dataSet)) {
    delete dataSet;
    return 0;
  }
  TakeSOPClass(dataSet, sopClass);
  // The answer goes first: giving back the memory of a large image takes
  // milliseconds, and the peer need not wait for it.
  SendStoreAnswer(pdu, request, sopClass);
  ReleaseDataSet(dataSet, reportThreadFailure);
  return 1;
}

// The combined server's work on one accepted association: C-STORE and
// C-ECHO requests are answered, anything else is left unanswered, until a
// read fails.
int ServeStoreAndEcho(PDU_Service& pdu, bool reportThreadFailure) {
  UID sopClass;
  DICOMCommandObject request;
  while (pdu.Read(&request)) {
    switch (request.GetUInt16(CommandGroup, CommandFieldElement)) {
      case CStoreRQCommand:
        if (!AnswerStore(pdu, request, sopClass, reportThreadFailure)) return 0;
        break;
      case CEchoRQCommand:
        SendEchoAnswer(pdu, request, false);
        break;
      default:
        break;
    }
    request.Reset();
  }
  return 0;
}

}  // namespace

void ReleaseObjectThread(void* dataObject) { delete static_cast<DICOMDataObject*>(dataObject); }

int EchoServer() {
  // The listening socket stays open from one call to the next, so a peer
  // that connects while an association is being served waits in the backlog
  // instead of being reset when a per-association listener closes. Only a
  // port that cannot be listened on (or a failing accept) ends the server: a
  // peer that is refused, sends no proper request or breaks the connection is
  // dropped and the next one accepted (AcceptOn), so one bad peer cannot stop
  // a repeating server.
  static Socket listener;
  if (!listener.ListenActive && !listener.Listen(Port)) return 0;
  PDU_Service pdu;
  if (!pdu.AcceptOn(listener.ListenSocket)) {
    pdu.Link.ListenSocket = 0;  // still the listener's
    pdu.Link.ListenActive = 0;
    return 0;
  }
  DICOMCommandObject request;
  pdu.Read(&request);
  SendEchoAnswer(pdu, request, true);
  pdu.Close();
  return 1;
}

int StoreServer() {
  PDU_Service pdu;
  if (!pdu.Listen(Port)) {
    pdu.Close();
    return 1;
  }
  UID sopClass;
  DICOMCommandObject request;
  while (pdu.Read(&request)) {
    if (request.GetUInt16(CommandGroup, CommandFieldElement) != CStoreRQCommand) break;
    if (!AnswerStore(pdu, request, sopClass, true)) break;
    request.Reset();
  }
  // The association ends when pdu is destroyed.
  return 0;
}

int CombinedServer() {
  PDU_Service pdu;
  if (!pdu.Listen(Port)) {
    pdu.Close();
    return 1;
  }
  return ServeStoreAndEcho(pdu, true);
}

int ServeConnection(int socket) {
  PDU_Service pdu;
  if (!pdu.AcceptConnection(socket)) {
    pdu.Close();
    return 1;
  }
  return ServeStoreAndEcho(pdu, false);
}

int CombinedServerLoop() {
  Socket listener;
  if (!listener.Listen(Port)) return 0;
  while (listener.Accept()) ServeConnection(listener.TakeDataSocket());
  return 0;
}
