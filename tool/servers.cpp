// Server modes of the dicom program: echo, store and combined responders.
// They answer with command sets they build themselves:
//   C-ECHO answer:  the request's (0000,0002) and (0000,0800), its (0000,0100)
//                   set to 8030H, its (0000,0110) re-tagged (0000,0120), and
//                   status 0000H;
//   C-STORE answer: 8001H, the request's Affected SOP Class and Instance
//                   UIDs, the Message ID twice, Initiator and Receiver as
//                   16-bit values, priority 0, no data set, and a status that
//                   says whether the data set is the one the request names
//                   and, with a folder (-d:), whether it was kept there
//                   (with an Error Comment when it was not).
// Every answer goes on the presentation context of the request it answers: a
// peer may propose one class on several contexts, one per transfer syntax.
// The servers accept every transfer syntax of the toolkit's table, the
// proposer's first in each context. With a folder, an object is answered
// only once it is on the disk. Every received data set is released once it
// has been answered, on a short
// detached thread of its own when the Threaded setting is on.
#include "tool/servers.h"

#include <cstdio>
#include <memory>

#include "tool/concurrent_server.h"
#include "tool/dump.h"
#include "tool/server_storage.h"
#include "tool/settings.h"
#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/command_set.h>
#include <dimsekit/dimse/uid_elements.h>
#include <dimsekit/dimse/verification.h>
#include <dimsekit/model/common_tags.h>
#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/uid.h>
#include <dimsekit/model/vr.h>
#include <dimsekit/net/pdu_service.h>
#include <dimsekit/net/socket.h>
#include <dimsekit/platform/thread.h>

namespace dimsekit::tool {

namespace {

const size_t ReleaseThreadStack = 32 * 1024;  // raised to the system minimum where that is larger

// Listens on the Port setting; when that fails, says so.
bool ListenOnPort(Socket& listener) {
  if (listener.Listen(Port)) return true;
  ReportCannotListen(listener);
  return false;
}

// Builds the C-ECHO answer from the request's own elements, taking every
// element out of the request. When print is set each element is listed on
// standard error as it is taken.
void BuildEchoAnswer(DICOMCommandObject& request, DICOMCommandObject& answer, bool print) {
  while (std::unique_ptr<VR> vr{request.Pop()}) {
    if (print) PrintObjectLine(vr.get());
    if (vr->Group != CommandGroup) continue;
    switch (vr->Element) {
      case AffectedSOPClassUIDElement:
      case DataSetTypeElement:
        if (answer.Push(vr.get())) vr.release();
        break;
      case CommandFieldElement:
        PushCommandUS(&answer, CommandFieldElement, CEchoRSPCommand);
        break;
      case MessageIDElement:
        vr->Element = MessageIDBeingRespondedToElement;
        if (answer.Push(vr.get())) vr.release();
        break;
      default:
        break;
    }
  }
  PushCommandUS(&answer, StatusElement, SuccessStatus);
}

// The C-ECHO answer goes on the context of the request; only when no
// request was read (the echo server answers whatever its read brought) is
// the Verification context looked up.
int SendEchoAnswer(PDU_Service& pdu, DICOMCommandObject& request, bool requestRead, bool print) {
  DICOMCommandObject answer;
  BuildEchoAnswer(request, answer, print);
  if (requestRead) return pdu.Write(&answer, pdu.CommandContextID);
  return pdu.Write(&answer, UID(VerificationUID));
}

// The C-STORE answer for request with status, and errorComment when not
// empty, on the context the request came on.
int SendStoreAnswer(PDU_Service& pdu, DICOMCommandObject& request, uint8_t context, uint16_t status,
                    const char* errorComment = nullptr) {
  uint16_t messageID = request.GetUInt16(CommandGroup, MessageIDElement);
  DICOMCommandObject answer;
  CopyRequestElement(&request, &answer, AffectedSOPClassUIDElement);
  CopyRequestElement(&request, &answer, AffectedSOPInstanceUIDElement);
  PushCommandUS(&answer, CommandFieldElement, CStoreRSPCommand);
  PushCommandUS(&answer, MessageIDElement, messageID);
  PushCommandUS(&answer, MessageIDBeingRespondedToElement, messageID);
  PushCommandUS(&answer, InitiatorElement, request.GetUInt16(CommandGroup, InitiatorElement));
  PushCommandUS(&answer, ReceiverElement, request.GetUInt16(CommandGroup, ReceiverElement));
  PushCommandUS(&answer, PriorityElement, MediumPriority);
  PushCommandUS(&answer, DataSetTypeElement, NoDataSet);
  PushCommandUS(&answer, StatusElement, status);
  std::unique_ptr<VR> comment(ErrorCommentVR(errorComment));
  if (comment && answer.Push(comment.get())) comment.release();
  return pdu.Write(&answer, context);
}

// Success when the data set's SOP Class and Instance UIDs are the request's
// Affected ones (pad bytes aside); a data set that names another object, or
// none, is not what the request announced.
uint16_t StoreStatus(DICOMCommandObject& request, DICOMDataObject& dataSet) {
  UID sopClass, instance, affectedClass, affectedInstance;
  if (!UIDFromVR(sopClass, dataSet.GetVR(SOPClassUIDGroup, SOPClassUIDElement)) ||
      !UIDFromVR(instance, dataSet.GetVR(SOPInstanceUIDGroup, SOPInstanceUIDElement)))
    return DataSetDoesNotMatchSOPClassStatus;
  UIDFromVR(affectedClass, request.GetVR(CommandGroup, AffectedSOPClassUIDElement));
  UIDFromVR(affectedInstance, request.GetVR(CommandGroup, AffectedSOPInstanceUIDElement));
  if (sopClass == affectedClass && instance == affectedInstance) return SuccessStatus;
  return DataSetDoesNotMatchSOPClassStatus;
}

// Releases dataSet at once, or on a detached thread when Threaded is on.
void ReleaseDataSet(std::unique_ptr<DICOMDataObject> dataSet, bool reportThreadFailure) {
  if (!Threaded) return;
  if (StartDetachedThread(ReleaseObjectThread, dataSet.get(), ReleaseThreadStack)) {
    dataSet.release();  // the thread deletes it
    return;
  }
  if (reportThreadFailure) std::fputs("Unable to create thread\n", stderr);
}

// Reads the data set of the C-STORE request just read, answers the request
// on its context and releases the data set. A request that announces no data
// set breaks the DIMSE protocol: whatever follows it is not its data set, so
// the association is aborted instead of guessing. 0 when the association
// ended, so there is no one left to answer.
int AnswerStore(PDU_Service& pdu, DICOMCommandObject& request, bool reportThreadFailure) {
  const uint8_t context = pdu.CommandContextID;
  if (!AnnouncesDataSet(&request)) return pdu.Abort();
  auto dataSet = std::make_unique<DICOMDataObject>();
  if (!pdu.Read(dataSet.get())) {
    dataSet.reset();
    // A data set that arrived whole but does not decode leaves the
    // association up: its request is answered, and the peer goes on.
    if (!pdu.DecodeFailed) return 0;
    SendStoreAnswer(pdu, request, context, CannotUnderstandStatus);
    return 1;
  }
  // Only what the request announced is kept, and Success only for what is
  // on the disk. The answer goes before the release: giving back the
  // memory of a large image takes milliseconds, and the peer need not wait.
  uint16_t status = StoreStatus(request, *dataSet);
  StoreOutcome outcome;
  if (status == SuccessStatus && KeepingObjects()) status = KeepReceived(pdu, dataSet.get(), outcome);
  SendStoreAnswer(pdu, request, context, status, outcome.ErrorComment);
  ReleaseDataSet(std::move(dataSet), reportThreadFailure);
  return 1;
}

}  // namespace

void ReportCannotListen(const Socket& listener) {
  std::fprintf(stderr, "dicom: cannot listen on port %s: %s\n", Port, listener.FailureReason());
}

int ServeStoreAndEcho(PDU_Service& pdu, bool reportThreadFailure) {
  DICOMCommandObject request;
  while (pdu.Read(&request)) {
    switch (request.GetUInt16(CommandGroup, CommandFieldElement)) {
      case CStoreRQCommand:
        if (!AnswerStore(pdu, request, reportThreadFailure)) return 0;
        break;
      case CEchoRQCommand:
        SendEchoAnswer(pdu, request, true, false);
        break;
      default:
        break;
    }
    request.Reset();
  }
  return 0;
}

int ServeStores(PDU_Service& pdu) {
  DICOMCommandObject request;
  while (pdu.Read(&request)) {
    if (request.GetUInt16(CommandGroup, CommandFieldElement) != CStoreRQCommand) break;
    if (!AnswerStore(pdu, request, true)) break;
    request.Reset();
  }
  return 0;
}

namespace {

// Serves one association accepted on listener, as the repeating echo and
// store servers do: the listening socket stays open from one call to the
// next, so a peer that connects while an association is being served waits
// in the backlog instead of being refused or reset while a per-association
// listener is closed. Refused peers are dropped and the next one accepted
// (AcceptOn). 0 when accepting failed, which closes the listener.
int AcceptOnListener(PDU_Service& pdu, Socket& listener) {
  if (pdu.AcceptOn(listener.ListenSocket)) return 1;
  // The failed accept closed the listening handle; neither may close it again.
  pdu.Link.ListenSocket = 0;
  pdu.Link.ListenActive = 0;
  listener.ListenSocket = 0;
  listener.ListenActive = 0;
  return 0;
}

}  // namespace

void ReleaseObjectThread(void* dataObject) {
  std::unique_ptr<DICOMDataObject> dataSet(static_cast<DICOMDataObject*>(dataObject));
}

int EchoServer() {
  static Socket listener;
  if (!listener.ListenActive && !ListenOnPort(listener)) return 0;
  PDU_Service pdu;
  pdu.AcceptEveryTransferSyntax();
  if (!AcceptOnListener(pdu, listener)) return 0;
  DICOMCommandObject request;
  int read = pdu.Read(&request);
  SendEchoAnswer(pdu, request, read != 0, true);
  pdu.Close();
  return 1;
}

int StoreServer() {
  static Socket listener;
  if (!listener.ListenActive && !ListenOnPort(listener)) return 1;
  PDU_Service pdu;
  pdu.AcceptEveryTransferSyntax();
  if (!AcceptOnListener(pdu, listener)) return 1;
  // The association ends when pdu is destroyed.
  return ServeStores(pdu);
}

int CombinedServer() {
  PDU_Service pdu;
  pdu.AcceptEveryTransferSyntax();
  if (!pdu.Listen(Port)) {
    // A peer that was refused leaves no reason: only a port that could not
    // be listened on is reported.
    if (*pdu.Link.FailureReason()) ReportCannotListen(pdu.Link);
    pdu.Close();
    return 1;
  }
  return ServeStoreAndEcho(pdu, true);
}

int ServeConnection(int socket) {
  PDU_Service pdu;
  pdu.AcceptEveryTransferSyntax();
  if (!pdu.AcceptConnection(socket)) {
    pdu.Close();
    return 1;
  }
  return ServeStoreAndEcho(pdu, false);
}

namespace {
int ServeCombined(PDU_Service& pdu) { return ServeStoreAndEcho(pdu, false); }
}  // namespace

int StoreServerLoop() { return ServeConcurrently(ServeStores); }

int CombinedServerLoop() { return ServeConcurrently(ServeCombined); }

}  // namespace dimsekit::tool
