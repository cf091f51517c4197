// ForwardAssociation: one relay between an incoming association and the
// remote AE. Requests with their data sets go out, each on the outgoing
// context of its own SOP class that carries the data set as it is (in the
// syntax it came in, or re-encoded when it is native), responses with theirs
// come back on the context of their request; only the command field, SOP class, data set type
// and status are interpreted. Both sides are watched at once, so a C-CANCEL-RQ
// reaches the remote while responses flow and a side that goes ends the other
// at once: with an abort while a request is outstanding, else in kind.
// During a C-GET the remote's C-STORE sub-operations go to the client and
// its answers back (gateway_get.h).
#include <cstdio>
#include <cstring>
#include <memory>

#include "tool/dump.h"
#include "tool/gateway.h"
#include "tool/gateway_answer.h"
#include "tool/gateway_get.h"
#include "tool/gateway_parameters.h"
#include "tool/gateway_requests.h"
#include "tool/gateway_return.h"
#include "tool/gateway_stream.h"
#include "tool/gateway_wait.h"
#include "tool/settings.h"
#include "tool/syntax_proposals.h"
#include <dimsekit/coding/transfer_syntax.h>
#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/uid.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit::tool {

namespace {

const uint16_t FirstNService = 0x0100;  // command fields below it are C- services

const uint32_t AffectedSOPClassCapacity = 64;  // characters kept of (0000,0002)
const uint32_t MoveDestinationCapacity = 16;   // characters kept of (0000,0600)


// At most capacity characters of vr's value, terminated; target has capacity + 1 bytes.
void CopyValueText(VR* vr, char* target, uint32_t capacity) {
  uint32_t n = vr->Length < capacity ? vr->Length : capacity;
  if (!vr->Data) n = 0;
  if (n) std::memcpy(target, vr->Data, n);
  std::memset(target + n, 0, capacity + 1 - n);
}

void Print(DICOMObject* object) {
  PrintObject(object);
  std::fflush(stdout);
}

// Takes trailing spaces off a UID text (a zero pad ends the text already).
void TrimUID(char* text) {
  for (size_t n = std::strlen(text); n > 0 && text[n - 1] == ' '; --n) text[n - 1] = 0;
}

// Ends one side at once: an A-ABORT unless it is gone already.
void AbortSide(PDU_Service& side) {
  if (side.Link.Connected) side.Abort();
}

// A side whose peer released has had its A-RELEASE-RP; only the connection is left.
void CloseReleased(PDU_Service& side) { side.Link.Close(); }

// Everything one relay keeps between its steps.
struct Relay {
  RelayIncomingService Incoming;
  PDU_Service Outgoing;
  const char* RemoteHost;
  const char* RemotePort;
  int DumpLevel;
  int RequestNumber;
  int Mode;
  int FirstRequest = 1;
  int Released = 0;             // 1 when the relay ended by releasing both associations
  char RequestName[16] = {};    // name of the current request
  char AffectedSOPClass[AffectedSOPClassCapacity + 1] = {};
  char RequestedSOPClass[AffectedSOPClassCapacity + 1] = {};
  char MoveDestination[MoveDestinationCapacity + 1] = {};
  uint8_t PendingStore = 0;     // outgoing context of a C-GET sub-operation the client has yet to answer
  const GatewaySettings* Settings = nullptr;  // never null once the relay runs
  bool RemoteTried = false;  // the remote was asked for an association once: it is not asked again

  // The TLS version and cipher suite of side, as detail.
  void SayProtection(PDU_Service& side, const char* name) {
    const std::string protection = side.Link.Protection();
    if (Settings->Say && !protection.empty()) Settings->Say(2, std::string("TLS ") + name + ": " + protection);
  }
  // Why the remote could not be associated, in one line, when it was not
  // reached or did not answer in time (a rejection has its own line).
  void SayUnreachable();

  // Relays request and every later one until a side ends.
  void Run(std::unique_ptr<DICOMCommandObject> request);
  // Forwards one request and relays its responses. 1 when the exchange
  // ended and the relay goes on, 0 when the relay has ended.
  int Exchange(std::unique_ptr<DICOMCommandObject> request);
  // Takes the request apart into the command set to forward.
  std::unique_ptr<DICOMCommandObject> BuildForwarded(DICOMCommandObject* request);
  void PrepareOutgoing();
  // The abstract syntax a request of commandField travels on: its class (in
  // mode p, the meta class for a print class when the remote accepted it).
  UID OutgoingClass(uint16_t commandField);
  // The outgoing context of outgoingClass for the request and its data set
  // (null when it has none); 0 when the remote accepted none that can carry it.
  uint8_t OutgoingContext(const UID& outgoingClass, DICOMDataObject* data);
  // Answers a request that is not forwarded on the incoming context
  // incomingContext; 1 when the answer went out.
  int AnswerItself(DICOMCommandObject* forwarded, uint16_t status, uint8_t incomingContext);
  // 1: the final response was relayed. 0: the relay has ended.
  int RelayResponses(uint16_t requestField, uint8_t outgoingContext, uint8_t incomingContext);
  // What the client sent while responses were flowing. 1 when the relay goes on.
  int RelayClientMessage(uint16_t requestField, uint8_t outgoingContext);
  // Associates the remote, with the contexts of the client's negotiation,
  // within the settings' time-outs; true when it is associated. Only the
  // first call asks the remote; a later one answers as the first did.
  bool AssociateRemote();
  // Opens the outgoing association; 0 (the client aborted) when it failed.
  int ConnectOutgoing();
  // The next request of the client, null when the relay has ended.
  std::unique_ptr<DICOMCommandObject> NextRequest();
  void AbortBoth();
};

void Relay::AbortBoth() {
  AbortSide(Outgoing);
  AbortSide(Incoming);
}

std::unique_ptr<DICOMCommandObject> Relay::BuildForwarded(DICOMCommandObject* request) {
  auto forwarded = std::make_unique<DICOMCommandObject>();
  AffectedSOPClass[0] = 0;
  RequestedSOPClass[0] = 0;
  while (std::unique_ptr<VR> vr{request->Pop()}) {
    if (vr->Element == 0x0000) continue;  // group lengths are generated again on the way out
    if (vr->Group == CommandGroup && vr->Element == AffectedSOPClassUIDElement)
      CopyValueText(vr.get(), AffectedSOPClass, AffectedSOPClassCapacity);
    if (vr->Group == CommandGroup && vr->Element == RequestedSOPClassUIDElement)
      CopyValueText(vr.get(), RequestedSOPClass, AffectedSOPClassCapacity);
    if (vr->Group == CommandGroup && vr->Element == MoveDestinationElement) {
      CopyValueText(vr.get(), MoveDestination, MoveDestinationCapacity);
      if (Mode == 'b') {
        // The remote archive sends the images to this gateway instead.
        uint32_t length = static_cast<uint32_t>(std::strlen(GatewayAE));
        if (length > MoveDestinationCapacity) length = MoveDestinationCapacity;
        vr = std::make_unique<VR>(CommandGroup, MoveDestinationElement, length, 1);
        if (vr->Data) std::memcpy(vr->Data, GatewayAE, length);
      }
    }
    if (forwarded->Push(vr.get())) vr.release();
  }
  TrimUID(AffectedSOPClass);
  TrimUID(RequestedSOPClass);
  return forwarded;
}

// Proposes abstractSyntax to the remote with syntax first, then the native
// syntaxes, within the contexts a request can hold.
void ProposeRelayed(PDU_Service& outgoing, const UID& abstractSyntax, const TransferSyntaxRow* syntax) {
  if (outgoing.ProposedAbstractSyntaxes.GetSize() >= MaximumProposedContexts) return;
  const char* syntaxes[MaximumProposedSyntaxes];
  outgoing.AddAbstractSyntax(abstractSyntax, syntaxes, SyntaxesToPropose(syntax, true, syntaxes));
}

// The outgoing association proposes every context the client negotiated
// with us (after the print classes in mode p), each in the syntax we
// accepted first and then the native ones, so that every request can travel
// on a context of its own class and its data set as it came, or re-encoded
// when it is native.
void Relay::PrepareOutgoing() {
  char title[17];
  Incoming.GetLocalTitle(title);
  Outgoing.SetLocalTitle(title);
  Incoming.GetRemoteTitle(title);
  Outgoing.SetRemoteTitle(title);
  Outgoing.ClearAbstractSyntaxes();
  UID context(DICOMApplicationContextUID);
  Outgoing.SetApplicationContext(context);
  const TransferSyntaxRow* implicit = FindTransferSyntax(ImplicitLittleEndianUID);
  if (Mode == 'p')
    for (const char* sopClass : PrintManagementClasses) ProposeRelayed(Outgoing, UID(sopClass), implicit);
  Array<PresentationContext>& proposed = Incoming.AAssociateRQ::ProposedContextItems;
  for (uint32_t i = 0; i < proposed.GetSize(); ++i) {
    PresentationContext& offered = proposed.Get(i);
    UID accepted;
    if (!Incoming.GetTransferSyntaxUID(offered.PresentationContextID, accepted)) continue;
    ProposeRelayed(Outgoing, offered.AbstractItem.UID, FindTransferSyntax(accepted.GetBuffer()));
  }
  ProposeClientRoles(Incoming, Outgoing);
}

UID Relay::OutgoingClass(uint16_t commandField) {
  const char* sopClass = AffectedSOPClass;
  if ((NamesRequestedClass(commandField) && RequestedSOPClass[0]) || !sopClass[0]) sopClass = RequestedSOPClass;
  // A remote that refused the meta class may still serve the class itself.
  if (Mode == 'p' && IsPrintManagementClass(sopClass) && Outgoing.GetPreferredPCID(UID(PrintManagementClasses[0])))
    return UID(PrintManagementClasses[0]);
  return UID(sopClass);
}

// A data set goes in the syntax it came in when the remote took that one,
// else on the first context that carries it as it is (a native data set is
// then re-encoded).
uint8_t Relay::OutgoingContext(const UID& outgoingClass, DICOMDataObject* data) {
  return RelayContext(Outgoing, outgoingClass, data);
}

int Relay::AnswerItself(DICOMCommandObject* forwarded, uint16_t status, uint8_t incomingContext) {
  std::fprintf(stderr, "Forwarding %s-RQ %d\n", RequestName, 0);
  std::unique_ptr<DICOMCommandObject> answer{GatewayAnswer(forwarded, status)};
  if (Incoming.Write(answer.get(), incomingContext)) return 1;
  AbortBoth();
  return 0;
}

int Relay::RelayClientMessage(uint16_t requestField, uint8_t outgoingContext) {
  auto message = std::make_unique<DICOMCommandObject>();
  if (!Incoming.Read(message.get())) {
    // The client released, aborted or broke with its request outstanding.
    CloseReleased(Incoming);
    AbortSide(Outgoing);
    return 0;
  }
  uint16_t field = message->GetUInt16(CommandGroup, CommandFieldElement);
  if (requestField == CGetRQCommand && field == CStoreRSPCommand && PendingStore) {
    // The client's answer to a sub-operation of its C-GET.
    if (RelaySubOperationAnswer(Outgoing, std::move(message), PendingStore)) return 1;
    AbortBoth();
    return 0;
  }
  if (field == CCancelRQCommand && !IsCancellable(requestField) && !Incoming.DataSetExpected) {
    // Nothing of a store, echo or N- service can be cancelled; no answer is due.
    return 1;
  }
  if (field != CCancelRQCommand || Incoming.DataSetExpected) {
    // Without asynchronous operations nothing else may come before the final response.
    AbortBoth();
    return 0;
  }
  if (DumpLevel > 0) {
    std::printf("--------------- command for request (%d) -----------------\n", RequestNumber);
    Print(message.get());
  }
  // The cancel belongs on the context of the request it cancels.
  std::unique_ptr<DICOMCommandObject> cancel = BuildForwarded(message.get());
  message.reset();
  int written = Outgoing.Write(cancel.get(), outgoingContext);
  std::fprintf(stderr, "Forwarding %s-RQ %d\n", "CCANCEL", written ? 1 : 0);
  if (written) return 1;
  AbortBoth();
  return 0;
}

int Relay::RelayResponses(uint16_t requestField, uint8_t outgoingContext, uint8_t incomingContext) {
  for (;;) {
    RelaySide ready = WaitForEitherSide(Incoming, Outgoing, Outgoing.Link.ReceiveTimeout);
    if (ready == RelaySide::Neither) {
      AbortBoth();
      return 0;
    }
    if (ready == RelaySide::Incoming) {
      if (!RelayClientMessage(requestField, outgoingContext)) return 0;
      continue;
    }
    auto response = std::make_unique<DICOMCommandObject>();
    if (!Outgoing.Read(response.get())) {
      // The remote released, aborted or broke with the request outstanding.
      CloseReleased(Outgoing);
      AbortSide(Incoming);
      return 0;
    }
    if (requestField == CGetRQCommand && !PendingStore &&
        response->GetUInt16(CommandGroup, CommandFieldElement) == CStoreRQCommand) {
      // A sub-operation of the C-GET: on to the client, which answers it.
      if (RelaySubOperationStore(Outgoing, Incoming, std::move(response), PendingStore)) continue;
      AbortBoth();
      return 0;
    }
    if (DumpLevel > 1) {
      std::printf("--------------- response (command) (%d) -----------------\n", RequestNumber);
      Print(response.get());
    }
    if (DumpLevel > 0) std::fprintf(stderr, "Forwarding %s-RSP\n", RequestName);
    if (response->GetUInt16(CommandGroup, CommandFieldElement) != static_cast<uint16_t>(requestField + ResponseCommandBit)) {
      AbortBoth();
      return 0;
    }
    uint16_t dataSetType = response->GetUInt16(CommandGroup, DataSetTypeElement);
    uint16_t status = response->GetUInt16(CommandGroup, StatusElement);
    int written = Incoming.Write(response.get(), incomingContext);
    response.reset();
    if (!written) {
      AbortBoth();
      return 0;
    }
    if (dataSetType != NoDataSet) {
      auto data = std::make_unique<DICOMDataObject>();
      if (!Outgoing.Read(data.get())) {
        CloseReleased(Outgoing);
        AbortSide(Incoming);
        return 0;
      }
      if (DumpLevel > 2) {
        std::printf("--------------- response (data) (%d) -----------------\n", RequestNumber);
        Print(data.get());
      }
      if (DumpLevel > 0) std::fprintf(stderr, "Forwarding %s-RSP data field\n", RequestName);
      written = Incoming.Write(data.get(), incomingContext);
      if (!written) {
        AbortBoth();
        return 0;
      }
    }
    // A C- service sends pending responses before its final one; an N-
    // service answers once. Every final status, failures too, ends only
    // the exchange.
    if (requestField < FirstNService && IsPendingStatus(status)) continue;
    return 1;
  }
}

void Relay::SayUnreachable() {
  if (!Settings->Say) return;
  std::string reason = Outgoing.Link.FailureReason();
  if (reason.empty() && Outgoing.Link.TimedOut)
    reason = "no answer to the association request within " + std::to_string(Settings->AssociateSeconds) + " s";
  if (!reason.empty())
    Settings->Say(0, std::string("cannot reach ") + RemoteHost + " port " + RemotePort + ": " + reason);
}

bool Relay::AssociateRemote() {
  if (RemoteTried) return !FirstRequest;
  RemoteTried = true;
  Outgoing.Link.Wake = Incoming.Link.Wake;
  PrepareOutgoing();
  Outgoing.Link.ConnectTimeout = Settings->ConnectSeconds;
  Outgoing.Link.ReceiveTimeout = Settings->AssociateSeconds;
  if (!Outgoing.Connect(RemoteHost, RemotePort)) {
    SayUnreachable();
    return false;
  }
  Outgoing.Link.ReceiveTimeout = Settings->ReplySeconds;
  SayProtection(Outgoing, "outgoing");
  FirstRequest = 0;
  return true;
}

int Relay::ConnectOutgoing() {
  if (AssociateRemote()) return 1;
  DumpAAssociateRQ(Outgoing);
  std::fflush(stdout);
  PrintAAssociateRJ(Outgoing);
  // The client's request stays unanswered: it must not see a release.
  AbortSide(Incoming);
  return 0;
}

int Relay::Exchange(std::unique_ptr<DICOMCommandObject> request) {
  if (DumpLevel > 0) {
    std::printf("--------------- command for request (%d) -----------------\n", RequestNumber);
    Print(request.get());
  }
  const uint8_t incomingContext = Incoming.CommandContextID;
  uint16_t commandField = request->GetUInt16(CommandGroup, CommandFieldElement);
  uint16_t dataSetType = request->GetUInt16(CommandGroup, DataSetTypeElement);
  std::unique_ptr<DICOMCommandObject> forwarded = BuildForwarded(request.get());
  request.reset();

  if (commandField == CCancelRQCommand) {
    // Its request has had its final response already: nothing is left to
    // cancel, and nothing answers a C-CANCEL-RQ.
    return 1;
  }
  SetRequestName(commandField, RequestName);

  // A move of mode b is routed back through the return listener; one whose
  // images could not be told apart from another move's is refused.
  ReturnMoveGuard move;
  bool unroutable = false;
  if (commandField == CMoveRQCommand && Mode == 'b') {
    StartReturnConnection(MoveDestination);
    unroutable = !move.Begin(MoveDestination, RemoteHost);
  }

  // A data set that goes on as it came streams through; any other is read whole.
  if (dataSetType != NoDataSet && StreamsDataSet(commandField, Mode, DumpLevel)) {
    if (FirstRequest && !ConnectOutgoing()) return 0;
    if (uint8_t streamed = StreamingContext(Incoming, Outgoing, OutgoingClass(commandField))) {
      if (!StreamRequest(Incoming, Outgoing, forwarded.get(), streamed, RequestName)) return 0;
      forwarded.reset();
      if (DumpLevel > 0) std::fprintf(stderr, "Waiting for %s-RSP\n", RequestName);
      return RelayResponses(commandField, streamed, incomingContext);
    }
  }

  std::unique_ptr<DICOMDataObject> data;
  bool undecodable = false;
  if (dataSetType != NoDataSet) {
    data = std::make_unique<DICOMDataObject>();
    if (!Incoming.Read(data.get())) {
      if (!Incoming.DecodeFailed) {
        // The client went in the middle of its request.
        CloseReleased(Incoming);
        AbortSide(Outgoing);
        return 0;
      }
      undecodable = true;
    }
    bool dump = commandField == CStoreRQCommand ? DumpLevel > 3 : DumpLevel > 1;
    if (dump) {
      std::printf("--------------- data for %s request (%d) -----------------\n", RequestName, RequestNumber);
      Print(data.get());
    }
    if (Mode == 'f' && commandField == CStoreRQCommand && !undecodable) PatientIDFixup(data.get());
  }

  // A request the gateway answers whatever the remote accepts needs no
  // association to it.
  if (unroutable || undecodable) {
    return AnswerItself(forwarded.get(), unroutable ? SubOperationsNotPerformedStatus : CannotUnderstandStatus,
                        incomingContext);
  }

  if (FirstRequest && !ConnectOutgoing()) return 0;

  const UID outgoingClass = OutgoingClass(commandField);
  const uint8_t outgoingContext = OutgoingContext(outgoingClass, data.get());
  if (!outgoingContext) {
    // The remote refused the class, or took it in no syntax that carries
    // this data set as it is (compressed pixel data are never converted):
    // the client hears it, and the relay goes on.
    const uint16_t status =
        Outgoing.GetPreferredPCID(outgoingClass) ? SyntaxNotRelayedStatus : SOPClassNotSupportedStatus;
    return AnswerItself(forwarded.get(), status, incomingContext);
  }

  int written = Outgoing.Write(forwarded.get(), outgoingContext);
  std::fprintf(stderr, "Forwarding %s-RQ %d\n", RequestName, written ? 1 : 0);
  forwarded.reset();
  if (written && data) written = Outgoing.Write(data.get(), outgoingContext);
  data.reset();  // the data set is not held while the responses come
  if (!written) {
    // The remote cannot be reached any more; the client is not left waiting.
    AbortBoth();
    return 0;
  }
  if (DumpLevel > 0) std::fprintf(stderr, "Waiting for %s-RSP\n", RequestName);
  return RelayResponses(commandField, outgoingContext, incomingContext);
}

std::unique_ptr<DICOMCommandObject> Relay::NextRequest() {
  if (Outgoing.Link.Connected) {
    RelaySide ready = WaitForEitherSide(Incoming, Outgoing, Incoming.IdleSeconds());
    if (ready == RelaySide::Neither) {
      if (!(Incoming.Link.Wake && Incoming.Link.Wake->IsSet()))
        ReportTimeOut(AssociationClock::IdleExpired, Incoming.IdleSeconds());
      AbortBoth();
      return nullptr;
    }
    if (ready == RelaySide::Outgoing) {
      // Between requests the remote has nothing to say but its end.
      DICOMObject unexpected;
      if (Outgoing.Read(&unexpected)) {
        AbortBoth();
        return nullptr;
      }
      if (Outgoing.Link.Connected) {
        CloseReleased(Outgoing);
        Incoming.Release(DestructorReleaseLimit);
        Released = 1;
      } else {
        AbortSide(Incoming);
      }
      return nullptr;
    }
  }
  auto request = std::make_unique<DICOMCommandObject>();
  if (Incoming.Read(request.get())) return request;
  if (Incoming.Link.Connected) {
    // The client released: so does the relay, towards the remote.
    CloseReleased(Incoming);
    if (Outgoing.Link.Connected) Outgoing.Release(Settings->ReleaseSeconds);
    Released = 1;
  } else {
    AbortSide(Outgoing);
  }
  return nullptr;
}

void Relay::Run(std::unique_ptr<DICOMCommandObject> request) {
  while (request) {
    if (!Exchange(std::move(request))) return;
    request = NextRequest();
  }
}

}  // namespace

int ForwardAssociation(const char* localPort, const char* remoteHost, const char* remotePort, int dumpLevel,
                       int requestNumber, int acceptedSocket, int mode, AcceptedConnection* handed,
                       const GatewaySettings* settings) {
  // Two associations with their buffers are too large for a thread's stack frame.
  auto relay = std::make_unique<Relay>();
  relay->RemoteHost = remoteHost;
  relay->RemotePort = remotePort;
  relay->DumpLevel = dumpLevel;
  relay->RequestNumber = requestNumber;
  relay->Mode = GatewayMode(mode);
  static const GatewaySettings Defaults;
  relay->Settings = settings ? settings : &Defaults;
  relay->Outgoing.Link.TLS = relay->Settings->Outgoing;

  // Every syntax of the table, the client's first in each context.
  relay->Incoming.AcceptEveryTransferSyntax();
  // Role selection is answered as the remote answers it, so the remote is
  // associated before the client is answered when the client asks for roles.
  Relay* held = relay.get();
  relay->Incoming.Remote = &relay->Outgoing;
  relay->Incoming.ConnectRemote = [held] { return held->AssociateRemote(); };
  int accepted = handed           ? relay->Incoming.AcceptConnection(*handed)
                 : acceptedSocket ? relay->Incoming.AcceptConnection(acceptedSocket)
                                  : relay->Incoming.Listen(localPort);
  // A stop that ends the incoming side ends the outgoing one as well.
  relay->Outgoing.Link.Wake = relay->Incoming.Link.Wake;
  if (!accepted) return 0;
  relay->SayProtection(relay->Incoming, "incoming");
  if (dumpLevel > 0) {
    std::printf("\n\n********************************************************\n");
    DumpAAssociateRQBrief(relay->Incoming);
    std::fflush(stdout);
  }
  auto request = std::make_unique<DICOMCommandObject>();
  if (!relay->Incoming.Read(request.get())) return 0;
  relay->Run(std::move(request));
  // Destroying the services (with relay) ends whatever is left of both associations.
  return relay->Released;
}

}  // namespace dimsekit::tool
