// PDU_Service: construction, the raw link, the default policy hooks, the
// request set-up and the lookups over the negotiated presentation contexts.
// Establishing and releasing associations is in pdu_service_negotiation.cpp,
// message transfer in pdu_service_transfer.cpp, the transfer syntaxes
// proposed, accepted and chosen for a data set in pdu_service_syntaxes.cpp.
#include <dimsekit/net/pdu_service.h>

#include <cstdlib>
#include <cstring>

#include <dimsekit/model/error_report.h>

namespace dimsekit {

const char* const ImplicitLittleEndianUID = "1.2.840.10008.1.2";
const char* const DICOMApplicationContextUID = "1.2.840.10008.3.1.1.1";

PDU_Service::PDU_Service() {
  // Every integer of a PDU is big endian, whatever the messages inside use.
  ReadOrder = BigEndian;
  WriteOrder = BigEndian;
  PDataTF::Length = 0;
}

PDU_Service::~PDU_Service() {
  if (Link.Connected) Release(DestructorReleaseLimit);
  std::free(HeldBytes);
}

int PDU_Service::ReadRaw(unsigned char* data, uint32_t max) {
  if (!Clock.Limited()) {
    int received = Link.ReadRaw(data, max);
    if (received < 0 && Link.TimedOut) ReadTimedOut = 1;
    return received;
  }
  // Each wait is bounded by what is left of the current limit, so a peer
  // that trickles bytes cannot stretch it.
  AssociationClock::Expiry expired;
  const int wait = Clock.NextWait(Link.ReceiveTimeout, expired);
  if (expired != AssociationClock::NotExpired) {
    ReportExpiry(expired);
    ReadTimedOut = 1;
    return -1;
  }
  int received = Link.ReadRawWithin(data, max, wait);
  if (received > 0) {
    Clock.Received(static_cast<uint32_t>(received));
  } else if (Link.TimedOut) {
    ReportExpiry(Clock.Expired());
    ReadTimedOut = 1;
  }
  return received;
}

void PDU_Service::ReportExpiry(AssociationClock::Expiry expiry) { ReportTimeOut(expiry, Clock.SettingOf(expiry)); }

int PDU_Service::SendToLink(const unsigned char* data, uint32_t count) {
  int sent = Link.SendRaw(data, count);
  if (sent > 0) return sent;
  if (Link.TimedOut) {
    ReportTimeOut(AssociationClock::SendExpired, Link.SendTimeout);
    Link.Close();
  } else if (Link.Wake && Link.Wake->IsSet()) {
    Link.Close();
  }
  return sent;
}

int PDU_Service::SendRaw(const unsigned char* data, uint32_t count) {
  if (!SendsHeld) return SendToLink(data, count);
  if (count > HeldCapacity - HeldCount) {
    uint64_t capacity = HeldCapacity ? HeldCapacity : 1024;
    while (capacity < static_cast<uint64_t>(HeldCount) + count) capacity *= 2;
    uint8_t* grown = capacity <= 0xFFFFFFFFull ? static_cast<uint8_t*>(std::realloc(HeldBytes, capacity)) : nullptr;
    if (!grown) {
      // No room to gather: what is held goes first, then this, as before.
      SendHeld();
      SendsHeld = 1;
      return SendToLink(data, count);
    }
    HeldBytes = grown;
    HeldCapacity = static_cast<uint32_t>(capacity);
  }
  std::memcpy(HeldBytes + HeldCount, data, count);
  HeldCount += count;
  return static_cast<int>(count);
}

void PDU_Service::StartLimits(int acceptor) {
  Accepted = acceptor;
  Link.SendTimeout = Limits.SendSeconds;
  if (acceptor)
    Clock.AwaitRequest(Limits);
  else
    Clock.Unlimited();
}

int PDU_Service::IdleSeconds() const {
  const int seconds = Accepted ? Limits.IdleSeconds : Link.ReceiveTimeout;
  return seconds > 0 ? seconds : -1;
}

void PDU_Service::HoldSends() { SendsHeld = 1; }

void PDU_Service::SendHeld() {
  SendsHeld = 0;
  if (HeldCount && SendToLink(HeldBytes, HeldCount) <= 0) WriteFailed = 1;
  HeldCount = 0;
}

int PDU_Service::AcceptCallingAETitle(const char*) { return 1; }
int PDU_Service::AcceptCalledAETitle(const char*) { return 1; }
int PDU_Service::AcceptApplicationContext(dimsekit::ApplicationContext&) { return 1; }
int PDU_Service::AcceptReserved(uint16_t, uint16_t) { return 1; }
int PDU_Service::AcceptAbstractSyntax(AbstractSyntax&) { return 1; }

int PDU_Service::AddTransferSyntaxes(PresentationContext& context) {
  TransferSyntax implicit{UID(ImplicitLittleEndianUID)};
  context.AddTransferSyntax(implicit);
  return 1;
}

int PDU_Service::GetImplementationClassUID(ImplementationClassUID& item) {
  item.Set(UID(DefaultImplementationClassUID));
  return 1;
}

int PDU_Service::GetImplementationVersionName(ImplementationVersionName& item) {
  item.Set(UID(DefaultImplementationVersion));
  return 1;
}

int PDU_Service::AddAbstractSyntaxAlias(const UID& existing, const UID& alias) {
  if (GetPresentationContextID(alias)) return 1;
  Array<PresentationContext>& proposed = AAssociateRQ::ProposedContextItems;
  for (uint32_t i = 0; i < proposed.GetSize(); ++i) {
    PresentationContext& context = proposed.Get(i);
    if (context.AbstractItem.UID != existing) continue;
    // The copy keeps the ID, reserved bytes and transfer syntaxes, so objects
    // of the alias travel on the context negotiated for existing.
    PresentationContext copy(context);
    copy.AbstractItem.Set(alias);
    AAssociateRQ::AddPresentationContext(copy);
    return 1;
  }
  return 0;
}

int PDU_Service::SetApplicationContext(const UID& uid) {
  AAssociateRQ::ApplicationContext.Set(uid);
  return 1;
}

int PDU_Service::SetLocalTitle(const char* title) {
  AAssociateRQ::SetCallingAETitle(title);
  return 1;
}

int PDU_Service::SetRemoteTitle(const char* title) {
  AAssociateRQ::SetCalledAETitle(title);
  return 1;
}

int PDU_Service::GetLocalTitle(char* out) {
  std::memset(out, 0, AETitleBytes + 1);
  std::memcpy(out, AAssociateAC::CallingAETitle, AETitleBytes);
  return 1;
}

int PDU_Service::GetRemoteTitle(char* out) {
  std::memset(out, 0, AETitleBytes + 1);
  std::memcpy(out, AAssociateAC::CalledAETitle, AETitleBytes);
  return 1;
}

int PDU_Service::GetTransferSyntaxUID(uint8_t pcid, UID& out) {
  for (uint32_t i = 0; i < NegotiatedContexts.GetSize(); ++i) {
    PresentationContextAccept& context = NegotiatedContexts.Get(i);
    if (context.PresentationContextID != pcid) continue;
    out = context.TransferItem.UID;
    return 1;
  }
  return 0;
}

uint8_t PDU_Service::GetPCIDForTransferSyntax(UID& transferSyntax) {
  for (uint32_t i = 0; i < NegotiatedContexts.GetSize(); ++i) {
    PresentationContextAccept& context = NegotiatedContexts.Get(i);
    if (context.TransferItem.UID == transferSyntax) return context.PresentationContextID;
  }
  return 0;
}

int PDU_Service::GetImplementationIdentity(UID& classUID, UID& versionName) {
  ImplementationClassUID classItem;
  ImplementationVersionName versionItem;
  GetImplementationClassUID(classItem);
  GetImplementationVersionName(versionItem);
  classUID = classItem.UID;
  versionName = versionItem.UID;
  return 1;
}

uint8_t PDU_Service::GetPresentationContextID(const UID& abstractSyntax) {
  Array<PresentationContext>& proposed = AAssociateRQ::ProposedContextItems;
  for (uint32_t i = 0; i < proposed.GetSize(); ++i) {
    PresentationContext& context = proposed.Get(i);
    if (context.AbstractItem.UID == abstractSyntax) return context.PresentationContextID;
  }
  return 0;
}

// The request says which contexts carry the abstract syntax; NegotiatedContexts
// says which of them were accepted and with what transfer syntax. Both ends
// hold the request (their own or the peer's), so one lookup serves both.
uint8_t PDU_Service::GetAcceptedPCID(const UID& abstractSyntax, const UID& transferSyntax) {
  Array<PresentationContext>& proposed = AAssociateRQ::ProposedContextItems;
  for (uint32_t i = 0; i < proposed.GetSize(); ++i) {
    PresentationContext& context = proposed.Get(i);
    if (context.AbstractItem.UID != abstractSyntax) continue;
    for (uint32_t j = 0; j < NegotiatedContexts.GetSize(); ++j) {
      PresentationContextAccept& accepted = NegotiatedContexts.Get(j);
      if (accepted.PresentationContextID == context.PresentationContextID &&
          accepted.TransferItem.UID == transferSyntax)
        return accepted.PresentationContextID;
    }
  }
  return 0;
}

// Our order of preference decides, not the order of proposal or acceptance.
uint8_t PDU_Service::GetPreferredPCID(const UID& abstractSyntax) {
  for (int i = 0; i < TransferSyntaxPreferenceCount; ++i)
    if (uint8_t pcid = GetAcceptedPCID(abstractSyntax, UID(TransferSyntaxPreference[i].UID))) return pcid;
  return 0;
}

int PDU_Service::IsAbstractSyntaxAccepted(const UID& abstractSyntax) {
  uint8_t id = GetPresentationContextID(abstractSyntax);
  if (!id) return 0;
  for (uint32_t i = 0; i < NegotiatedContexts.GetSize(); ++i)
    if (NegotiatedContexts.Get(i).PresentationContextID == id) return 1;
  return 0;
}

}  // namespace dimsekit
