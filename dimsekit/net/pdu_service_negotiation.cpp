// PDU_Service: establishing an association as requester (Connect) or
// acceptor (Listen, AcceptOn, AcceptConnection, all ending in
// InterogateAAssociateRQ), and releasing it (Close).
//   requester:  A-ASSOCIATE-RQ ->   <- A-ASSOCIATE-AC | A-ASSOCIATE-RJ
//   release:    A-RELEASE-RQ ->     <- A-RELEASE-RP
#include <cstring>

#include <dimsekit/model/error_report.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

// A proposed transfer syntax this short is passed over without asking
// AcceptTransferSyntax: no standard transfer syntax UID is that short.
static const uint32_t LongestUnaskedTransferSyntax = 16;

// Our user information: sent in every request and every accepting answer.
static UserInformation OwnUserInformation(PDU_Service& service) {
  UserInformation info;
  service.GetImplementationClassUID(info.ImplementationClassUID);
  service.GetImplementationVersionName(info.ImplementationVersionName);
  info.MaximumLength.Set(service.OwnMaximumLength);
  return info;
}

// Answers the request with an A-ASSOCIATE-RJ, rejected permanently by the
// service user for reason, and reports message at level 4. Returns 0.
static int Reject(PDU_Service& service, uint8_t reason, const char* message) {
  service.AAssociateRJ::Result = RejectedPermanent;
  service.AAssociateRJ::Source = RejectSourceServiceUser;
  service.AAssociateRJ::Reason = reason;
  service.AAssociateRJ::Write(service);
  ReportError(ErrorNegotiation, message, 0);
  return 0;
}

// 1 when two presentation contexts of the request share an ID: the answer
// could not tell them apart, and every message on that ID would be
// ambiguous.
static int HasDuplicateContextIDs(Array<PresentationContext>& proposed) {
  bool seen[256] = {};
  for (uint32_t i = 0; i < proposed.GetSize(); ++i) {
    uint8_t id = proposed.Get(i).PresentationContextID;
    if (seen[id]) return 1;
    seen[id] = true;
  }
  return 0;
}

// Takes the listening socket out of link, which then no longer closes it,
// and returns its handle.
static int DetachListenSocket(Socket& link) {
  int handle = link.ListenSocket;
  link.ListenSocket = 0;
  link.ListenActive = 0;
  return handle;
}

// Closes the connection of a refused peer; the listening socket stays for the next.
static void DropConnection(Socket& link) {
  int listening = DetachListenSocket(link);
  link.Close();
  link.ListenSocket = listening;
  link.ListenActive = 1;
}

static void DropChunks(Array<BufferSpace*>& queue) {
  while (queue.GetSize()) {
    delete queue.Get(0);
    queue.RemoveAt(0);
  }
}

// Bytes still buffered from an earlier connection must never be taken as
// the start of the next one.
void PDU_Service::ResetTransfer() {
  PDataTF::ResetMessage();
  WriteFailed = 0;
  ReceivedContextID = 0;
  ReceivedCommand = 0;
  CommandContextID = 0;
  DataSetExpected = 0;
  DecodeFailed = 0;
  PeerMaximumLength = FragmentSize + PDVHeaderBytes;
  DropChunks(Incoming);
  PendingIn = 0;
  ReadFailed = 0;
}

int PDU_Service::ReadAssociateRequest() {
  ReadFailed = 0;
  if (!AAssociateRQ::Read(*this) && (ReadFailed || !Link.Connected)) return 0;
  // A request whose item lengths do not add up is still answered from what
  // was read; only a broken connection ends the negotiation here.
  return 1;
}

int PDU_Service::Connect(const char* host, const char* port) {
  ResetTransfer();
  if (ProposedAbstractSyntaxes.GetSize() == 0) return 0;
  // Contexts of an earlier association must not look usable if this one fails.
  while (NegotiatedContexts.GetSize()) NegotiatedContexts.RemoveAt(0);

  // A request holds at most 128 contexts: their IDs are the odd numbers 1 to 255.
  if (ProposedAbstractSyntaxes.GetSize() > MaximumProposedContexts) return 0;
  AAssociateRQ::ClearPresentationContexts();
  bool used[256] = {};
  for (uint32_t i = 0; i < ProposedAbstractSyntaxes.GetSize(); ++i) {
    PresentationContext context(ProposedAbstractSyntaxes.Get(i));  // draws the next odd ID
    // The counter is shared with Message IDs and wraps at 256, so a long
    // proposal can draw an ID it already holds; the acceptor could not tell
    // two such contexts apart. The next free odd ID is taken instead.
    uint8_t id = context.PresentationContextID;
    while (used[id]) id = static_cast<uint8_t>(id + 2);
    used[id] = true;
    context.PresentationContextID = id;
    ProposeTransferSyntaxes(i, context);
    AAssociateRQ::AddPresentationContext(context);
  }
  AAssociateRQ::UserInfo = OwnUserInformation(*this);
  for (const RoleSelection& role : ProposedRoles) AAssociateRQ::UserInfo.SetRole(role);

  StartLimits(0);
  if (!Link.Open(host, port)) return 0;
  HoldSends();
  AAssociateRQ::Write(*this);
  SendHeld();

  ReadFailed = 0;
  uint8_t type = 0;
  *this >> type;
  if (ReadFailed) {
    Link.Close();
    return 0;
  }
  switch (type) {
    case AAssociateACType:
      AAssociateAC::ReadBody(*this);
      break;
    case AAssociateRJType:
      AAssociateRJ::ReadBody(*this);  // result, source and reason stay readable
      Link.Close();
      return 0;
    default:
      Link.Close();
      return 0;
  }
  if (ReadFailed) {  // the acceptance broke off: nothing of it can be trusted
    Link.Close();
    return 0;
  }

  Array<PresentationContextAccept>& answers = AAssociateAC::AcceptContextItems;
  for (uint32_t i = 0; i < answers.GetSize(); ++i)
    if (answers.Get(i).Result == ContextAcceptance) NegotiatedContexts.Add(answers.Get(i));
  PeerMaximumLength = AAssociateAC::UserInfo.MaximumLength.Get();
  if (NegotiatedContexts.GetSize()) return 1;
  Link.Close();
  return 0;
}

int PDU_Service::InterogateAAssociateRQ() {
  if (HasDuplicateContextIDs(AAssociateRQ::ProposedContextItems)) {
    // A malformed request, refused by the provider for no reason the
    // service-user reasons could name.
    AAssociateRJ::Result = RejectedPermanent;
    AAssociateRJ::Source = RejectSourceServiceProviderACSE;
    AAssociateRJ::Reason = RejectNoReasonGiven;
    AAssociateRJ::Write(*this);
    return 0;
  }
  if (!AcceptCallingAETitle(AAssociateRQ::CallingAETitle))
    return Reject(*this, RejectCallingAETitleNotRecognized, "Calling party not accepted");
  if (!AcceptCalledAETitle(AAssociateRQ::CalledAETitle))
    return Reject(*this, RejectCalledAETitleNotRecognized, "Called party not accepted");
  if (!AcceptApplicationContext(AAssociateRQ::ApplicationContext))
    return Reject(*this, RejectApplicationContextNotSupported, "AppContext Not-Supported");

  AAssociateAC::SetCalledAETitle(AAssociateRQ::CalledAETitle);
  AAssociateAC::SetCallingAETitle(AAssociateRQ::CallingAETitle);
  AAssociateAC::ApplicationContext = AAssociateRQ::ApplicationContext;
  AAssociateAC::UserInfo = AAssociateRQ::UserInfo;
  while (NegotiatedContexts.GetSize()) NegotiatedContexts.RemoveAt(0);
  AAssociateAC::ClearPresentationContexts();

  int accepted = 0;
  int candidates = 0;
  Array<PresentationContext>& proposed = AAssociateRQ::ProposedContextItems;
  for (uint32_t i = 0; i < proposed.GetSize(); ++i) {
    PresentationContext& context = proposed.Get(i);
    PresentationContextAccept answer;
    answer.PresentationContextID = context.PresentationContextID;
    answer.Result = ContextTransferSyntaxesNotSupported;
    candidates += static_cast<int>(context.TransferItems.GetSize());
    for (uint32_t j = 0; j < context.TransferItems.GetSize(); ++j) {
      TransferSyntax& offered = context.TransferItems.Get(j);
      if (offered.UID.GetSize() <= LongestUnaskedTransferSyntax) continue;
      if (!AcceptTransferSyntax(offered)) continue;
      answer.TransferItem = offered;
      answer.Result = ContextAcceptance;
      break;
    }
    if (!AcceptAbstractSyntax(context.AbstractItem)) answer.Result = ContextAbstractSyntaxNotSupported;
    AAssociateAC::AddPresentationContextAccept(answer);
    // A refused abstract syntax makes the context unusable, even when its
    // transfer syntax was fine: the peer was told result 3.
    if (answer.Result == ContextAcceptance) {
      NegotiatedContexts.Add(answer);
      ++accepted;
    }
  }

  if (accepted) {
    PeerMaximumLength = AAssociateRQ::UserInfo.MaximumLength.Get();
    AAssociateAC::UserInfo = OwnUserInformation(*this);
    AnswerRoles();
    HoldSends();
    AAssociateAC::Write(*this);
    SendHeld();
    return 1;
  }
  ReportError(ErrorNegotiation, "No valid presentation contexts/transfer syntax found in %d candidates", candidates);
  ReportError(ErrorNegotiation, "In %d presentation contexts", static_cast<int>(proposed.GetSize()));
  ReportError(ErrorNegotiation, "#Possible transfer syntaxes: %d", PossibleTransferSyntaxCount());
  // Nothing was accepted, so no role is granted either.
  AAssociateAC::UserInfo.RoleSelections.clear();
  AAssociateAC::Write(*this);
  return 0;
}

int PDU_Service::Listen(const char* port) {
  ResetTransfer();
  if (Link.Connected) Link.Close();
  if (!Link.Listen(port)) return 0;
  if (!Link.Accept()) return 0;
  StartLimits(1);
  if (ReadAssociateRequest() && InterogateAAssociateRQ()) return 1;
  Link.Close();
  return 0;
}

int PDU_Service::AcceptOn(int listenSocket) {
  ResetTransfer();
  if (Link.Connected) Link.Close();
  Link.ListenSocket = listenSocket;
  Link.ListenActive = 1;
  for (;;) {
    if (!Link.Accept()) {
      ReportError(ErrorWarning, "link.accept failed", 0);
      return 0;
    }
    StartLimits(1);
    if (ReadAssociateRequest() && InterogateAAssociateRQ()) return DetachListenSocket(Link);
    DropConnection(Link);
    ResetTransfer();
  }
}

int PDU_Service::AcceptOn(const char* port) {
  ResetTransfer();
  if (!Link.Listen(port)) {
    ReportError(ErrorWarning, "link.listen failed", 0);
    return -1;
  }
  return AcceptOn(DetachListenSocket(Link));
}

int PDU_Service::AcceptConnection(int socket) {
  ResetTransfer();
  if (Link.Connected) {
    ReportError(ErrorWarning, "link is not connected", 0);
    Link.Close();
  }
  Link.Adopt(socket);
  StartLimits(1);
  if (ReadAssociateRequest() && InterogateAAssociateRQ()) return 1;
  ReportError(ErrorWarning, "InterogateAAssociateRQ failed", 0);
  Link.Close();
  return 0;
}

int PDU_Service::AcceptConnection(AcceptedConnection& connection) {
  ResetTransfer();
  if (Link.Connected) {
    ReportError(ErrorWarning, "link is not connected", 0);
    Link.Close();
  }
  Limits = connection.Limits;
  Link.Wake = connection.Wake;
  Link.Adopt(std::move(connection.Channel));
  // The request was gathered by the acceptor: it is read from here first,
  // as if it had just arrived.
  if (connection.Opening) {
    PendingIn += connection.Opening->BlockSize - connection.Opening->Index;
    Incoming.Add(connection.Opening.release());  // the queue owns its chunks
  }
  StartLimits(1);
  if (ReadAssociateRequest() && InterogateAAssociateRQ()) return 1;
  ReportError(ErrorWarning, "InterogateAAssociateRQ failed", 0);
  Link.Close();
  return 0;
}

int PDU_Service::Close() { return Release(0); }

int PDU_Service::Release(int limitSeconds) {
  PDataTF::ResetMessage();
  if (Link.Connected) {
    AReleaseRQ::Write(*this);
    int limit = Limits.ReleaseSeconds;
    if (limitSeconds > 0 && (limit <= 0 || limitSeconds < limit)) limit = limitSeconds;
    Clock.AwaitRelease(limit);
    // The reply is not examined: whatever comes, or a closed connection,
    // ends the release. A peer that sends nothing in time is aborted, so
    // that it knows the association is gone.
    int replied = AReleaseRP::Read(*this);
    Clock.Unlimited();
    if (!replied && Link.Connected) return Abort(AbortSourceServiceUser, AbortReasonNotSpecified) + 1;
  }
  Link.Close();
  ResetTransfer();
  return 1;
}

}  // namespace dimsekit
