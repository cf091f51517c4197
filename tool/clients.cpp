// Client modes of the dicom program. The echo, find and move clients build
// their command sets themselves, with fixed Message IDs (1, 3 and 5); the
// send-file client stores through the storage service class. Messages go to
// standard error; element lines and association dumps are those of dump.cpp.
#include "tool/clients.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tool/dump.h"
#include "tool/settings.h"
#include "tool/syntax_proposals.h"
#include <dimsekit/coding/transfer_syntax.h>
#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/command_set.h>
#include <dimsekit/dimse/run_time_class_storage.h>
#include <dimsekit/dimse/uid_elements.h>
#include <dimsekit/dimse/verification.h>
#include <dimsekit/model/common_tags.h>
#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/uid.h>
#include <dimsekit/model/vr.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit::tool {

namespace {

const char StudyRootQueryUID[] = "1.2.840.10008.5.1.4.1.2.2.1";
const char StudyRootRetrieveUID[] = "1.2.840.10008.5.1.4.1.2.2.2";

// Message IDs of the requests the clients build.
const uint16_t EchoMessageID = 1;
const uint16_t FindMessageID = 3;
const uint16_t MoveMessageID = 5;

// Elements the echo test may add behind its request.
const uint16_t ExtraTextGroup = 0x9999;
const uint16_t FirstExtraTextElement = 0x0300;
const uint16_t SecondExtraTextElement = 0x0400;

const uint16_t ErrorCommentElement = 0x0902;  // (0000,0902) of a failed response

// Positions of the find and move clients' argument vector.
enum QueryArgument { QueryLevelArgument = 4, PatientIDArgument = 5, StudyDateArgument = 6, SeriesNumberArgument = 7 };

// A new element holding exactly length bytes of text (an odd length stays
// odd: the encoder adds the pad byte).
VR* ExactTextVR(uint16_t group, uint16_t element, const char* text, uint32_t length) {
  if (length == 0) return new VR(group, element, 0, 0);
  void* value = std::malloc(length);
  if (!value) return new VR(group, element, 0, 0);
  std::memcpy(value, text, length);
  return new VR(group, element, length, value);
}

// (0000,0002) holding exactly the characters of uid.
VR* AffectedSOPClassVR(const char* uid) {
  return ExactTextVR(CommandGroup, AffectedSOPClassUIDElement, uid, static_cast<uint32_t>(std::strlen(uid)));
}

// After a failed Connect: why the peer could not be reached, when the
// connection itself failed. A peer that rejected the association or
// accepted no context leaves no reason; the rejection line says the rest.
void ReportUnreachable(PDU_Service& pdu, const char* host, const char* port) {
  const char* reason = pdu.Link.FailureReason();
  if (*reason) std::fprintf(stderr, "dicom: cannot reach %s port %s: %s\n", host, port, reason);
}

// The association set-up of the echo, find and move clients.
int ConnectAs(PDU_Service& pdu, const char* host, const char* port, const char* const* syntaxes, int count) {
  pdu.ClearAbstractSyntaxes();
  pdu.SetLocalTitle(LocalAE);
  pdu.SetRemoteTitle(RemoteAE);
  pdu.SetApplicationContext(UID(DICOMApplicationContextUID));
  for (int i = 0; i < count; ++i) pdu.AddAbstractSyntax(UID(syntaxes[i]));
  return pdu.Connect(host, port);
}

// An entry of the argument vector, or fallback when it lies at or beyond count.
const char* Argument(int count, char** argv, int position, const char* fallback = "") {
  return position < count ? argv[position] : fallback;
}

// The identifier of the find and move clients.
void BuildIdentifier(DICOMDataObject& identifier, int count, char** argv, const char* defaultLevel) {
  const char* level = Argument(count, argv, QueryLevelArgument, defaultLevel);
  identifier.Push(MakeTextVR(SOPInstanceUIDGroup, SOPInstanceUIDElement, ""));
  identifier.Push(MakeTextVR(StudyDateGroup, StudyDateElement, Argument(count, argv, StudyDateArgument)));
  identifier.Push(MakeTextVR(QueryLevelGroup, QueryLevelElement, level));
  identifier.Push(MakeTextVR(ModalityGroup, ModalityElement, ""));
  identifier.Push(MakeTextVR(PatientNameGroup, PatientNameElement, ""));
  identifier.Push(MakeTextVR(PatientIDGroup, PatientIDElement, Argument(count, argv, PatientIDArgument)));
  identifier.Push(MakeTextVR(SeriesNumberGroup, SeriesNumberElement, Argument(count, argv, SeriesNumberArgument)));
  identifier.Push(MakeTextVR(InstanceNumberGroup, InstanceNumberElement, ""));
}

// Writes the find or move request with its identifier on the context of
// sopClass. A move destination, when given, goes into (0000,0600) as 16
// bytes: a longer title keeps its first 16 characters. 1 when both left.
int SendQuery(PDU_Service& pdu, const char* sopClass, uint16_t field, uint16_t messageID,
               const char* moveDestination, int count, char** argv, const char* defaultLevel) {
  DICOMCommandObject request;
  request.Push(AffectedSOPClassVR(sopClass));
  PushCommandUS(&request, CommandFieldElement, field);
  PushCommandUS(&request, MessageIDElement, messageID);
  if (moveDestination) request.Push(MoveDestinationVR(moveDestination));
  PushCommandUS(&request, PriorityElement, MediumPriority);
  PushCommandUS(&request, DataSetTypeElement, DataSetPresent);
  DICOMDataObject identifier;
  BuildIdentifier(identifier, count, argv, defaultLevel);
  UID syntax(sopClass);
  return pdu.Write(&request, syntax) && pdu.Write(&identifier, syntax);
}

// Takes every element out of object and prints it.
void PrintEveryElement(DICOMObject& object) {
  while (std::unique_ptr<VR> vr{object.Pop()}) PrintVR(vr.get());
}

// The running number EchoClient prints before each element; it tells the
// elements apart without showing memory addresses.
unsigned ElementNumber = 0;

}  // namespace

VR* MakeTextVR(uint16_t group, uint16_t element, const char* text) {
  uint32_t length = text ? static_cast<uint32_t>(std::strlen(text)) : 0;
  if (length == 0) return new VR(group, element, 0, 0);
  VR* vr = new VR(group, element, length, 1);  // rounded up to even
  if (!vr->Data) return vr;
  std::memcpy(vr->Data, text, length);
  if (length & 1) static_cast<char*>(vr->Data)[length] = ' ';
  return vr;
}

int EchoClient(const char* host, const char* port, const char* text1, const char* text2) {
  PDU_Service pdu;
  const char* const syntaxes[] = {VerificationUID};
  int connected = ConnectAs(pdu, host, port, syntaxes, 1);
  DumpAAssociateRQ(pdu);
  if (!connected) {
    ReportUnreachable(pdu, host, port);
    PrintAAssociateRJ(pdu);
    return 0;
  }
  DumpAAssociateAC(pdu);

  DICOMCommandObject request;
  request.Push(AffectedSOPClassVR(VerificationUID));
  PushCommandUS(&request, CommandFieldElement, CEchoRQCommand);
  PushCommandUS(&request, MessageIDElement, EchoMessageID);
  PushCommandUS(&request, DataSetTypeElement, NoDataSet);
  if (text1 && *text1)
    request.Push(ExactTextVR(ExtraTextGroup, FirstExtraTextElement, text1, static_cast<uint32_t>(std::strlen(text1))));
  if (text2 && *text2)
    request.Push(
        ExactTextVR(ExtraTextGroup, SecondExtraTextElement, text2, static_cast<uint32_t>(std::strlen(text2))));
  int sent = pdu.Write(&request, UID(VerificationUID));
  std::fprintf(stderr, "Sending CEcho-RQ %d\n", sent ? 1 : 0);
  std::fputs("Waiting for CEcho-RSP\n", stderr);

  DICOMCommandObject response;
  if (!pdu.Read(&response)) return 0;
  while (std::unique_ptr<VR> vr{response.Pop()}) {
    PrintObjectLine(vr.get());
    std::fprintf(stderr, "%8.8x   ", ++ElementNumber);
    std::fflush(stderr);
    PrintVR(vr.get());
    std::fflush(stdout);
  }
  pdu.Close();
  return 1;
}

int FindClient(const char* host, const char* port, int count, char** argv) {
  PDU_Service pdu;
  const char* const syntaxes[] = {StudyRootQueryUID};
  if (!ConnectAs(pdu, host, port, syntaxes, 1)) {
    ReportUnreachable(pdu, host, port);
    PrintAAssociateRJ(pdu);
    return 0;
  }

  // A query that did not go out has no response to wait for.
  if (!SendQuery(pdu, StudyRootQueryUID, CFindRQCommand, FindMessageID, nullptr, count, argv, "STUDY ")) return 0;

  for (;;) {
    DICOMCommandObject response;
    if (!pdu.Read(&response)) return 0;
    if (response.GetUInt16(CommandGroup, CommandFieldElement) != CFindRSPCommand) {
      pdu.Close();
      return 0;
    }
    if (response.GetUInt16(CommandGroup, DataSetTypeElement) == NoDataSet ||
        response.GetUInt16(CommandGroup, StatusElement) == SuccessStatus) {
      pdu.Close();
      return 1;
    }
    DICOMDataObject result;
    if (!pdu.Read(&result)) {
      pdu.Close();
      return 0;
    }
    while (std::unique_ptr<VR> vr{result.Pop()}) {
      if (vr->Group == CommandGroup) {
        // A command element inside an identifier: show what arrived, as it is.
        std::fputs("Data Object:\n", stderr);
        PrintVR(vr.get());
        vr.reset();
        PrintEveryElement(result);
        std::fflush(stdout);
        std::fputs("Command Object:\n", stderr);
        PrintEveryElement(response);
        std::fflush(stdout);
        pdu.Close();
        return 1;
      }
      if (vr->Element != 0x0000) PrintVR(vr.get());
    }
    std::fflush(stdout);
  }
}

int MoveClient(const char* host, const char* port, int count, char** argv) {
  PDU_Service pdu;
  const char* const syntaxes[] = {StudyRootRetrieveUID, StudyRootQueryUID};
  if (!ConnectAs(pdu, host, port, syntaxes, 2)) {
    ReportUnreachable(pdu, host, port);
    PrintAAssociateRJ(pdu);
    return 0;
  }

  if (!SendQuery(pdu, StudyRootRetrieveUID, CMoveRQCommand, MoveMessageID, LocalAE, count, argv, "STUDY")) {
    std::fputs("Remote modality dropped Association\n", stderr);
    return 0;
  }

  for (;;) {
    DICOMCommandObject response;
    if (!pdu.Read(&response)) {
      std::fputs("Remote modality dropped Association\n", stderr);
      return 0;
    }
    uint16_t field = response.GetUInt16(CommandGroup, CommandFieldElement);
    if (field != CMoveRSPCommand) {
      std::fprintf(stderr, "not a C-Move-RSP: %4.4x\n", field);
      pdu.Close();
      return 0;
    }
    if (response.GetUInt16(CommandGroup, DataSetTypeElement) != NoDataSet) {
      DICOMDataObject ignored;
      pdu.Read(&ignored);
    }
    uint16_t status = response.GetUInt16(CommandGroup, StatusElement);
    // A warning (B000H: some sub-operations failed or warned) is a retrieve
    // that ran to its end, as a success is.
    if (IsSuccessStatus(status)) {
      std::fprintf(stderr, "C-Move %d Complete\n", 1);
      pdu.Close();
      return 1;
    }
    if (status == PendingStatus) {
      std::fprintf(stderr, "C-Move-Rsp: (%d) Images sent/ (%d) Image to go\n",
                   response.GetUInt16(CommandGroup, CompletedSubOperationsElement),
                   response.GetUInt16(CommandGroup, RemainingSubOperationsElement));
      continue;
    }
    if (!response.GetVR(CommandGroup, ErrorCommentElement))
      std::fprintf(stderr, "Remote DICOM Error code %x (%d)\n", status, status);
    pdu.Close();
    return 0;
  }
}

namespace {

// 1 when the peer answered the request and refused a context for its
// transfer syntaxes alone (result 4).
int RefusedTransferSyntaxes(PDU_Service& pdu) {
  Array<PresentationContextAccept>& answers = pdu.AAssociateAC::AcceptContextItems;
  for (uint32_t i = 0; i < answers.GetSize(); ++i)
    if (answers.Get(i).Result == ContextTransferSyntaxesNotSupported) return 1;
  return 0;
}

}  // namespace

void SendFileClient(const char* fileName, const char* host, const char* port, const char* callingTitle,
                    const char* calledTitle) {
  PDU_Service pdu;
  std::unique_ptr<DICOMDataObject> dataSet{pdu.LoadDICOMFile(fileName)};
  if (!dataSet) {
    std::fprintf(stderr, "failed to load %s\n", fileName);
    return;
  }
  pdu.SetApplicationContext(UID(DICOMApplicationContextUID));
  pdu.SetLocalTitle(callingTitle ? callingTitle : "caller");
  pdu.SetRemoteTitle(calledTitle ? calledTitle : "called");
  UID sopClass;
  UIDFromVR(sopClass, dataSet->GetVR(SOPClassUIDGroup, SOPClassUIDElement));
  // The file's own syntax first; a native file may also travel re-encoded
  // in another native syntax, a compressed one only as it is.
  const TransferSyntaxRow* own = TransferSyntaxOfObject(dataSet.get());
  const char* syntaxes[MaximumProposedSyntaxes];
  pdu.AddAbstractSyntax(sopClass, syntaxes, SyntaxesToPropose(own, false, syntaxes));

  if (!pdu.Connect(host, port)) {
    ReportUnreachable(pdu, host, port);
    if (own && !IsNativeSyntax(*own) && RefusedTransferSyntaxes(pdu))
      std::fprintf(stderr, "dicom: the peer does not accept %s (%s), the transfer syntax of %s; nothing was sent\n",
                   own->Name, own->UID, fileName);
    std::fputs("failed to connect\n", stderr);
    return;
  }
  if (pdu.GetPresentationContextID(sopClass) == 0) {
    std::fputs("DICOM server does not accept type of sent image\n", stderr);
    pdu.Close();
    return;
  }
  RunTimeClassStorage storage;
  storage.SetUID(sopClass);
  if (!storage.Write(&pdu, dataSet.get())) std::fputs("failed to send DICOM image\n", stderr);
  pdu.Close();
}

}  // namespace dimsekit::tool
