/*
 * Sets up and ends the association a requesting subcommand works on, and turns its outcome into
 * text. A caller resolves the syntax names, proposes its abstract syntaxes on the PDU_Service,
 * calls Associate and finishes with Release; names left unresolved would be proposed as they were
 * typed. The PDU_Service carries the state between these steps: titles, limits and time-outs are
 * written into it before Connect, and the failure report and the dumps read back what Connect left
 * there.
 */
#include "tool/dimsekit_cli/association.h"

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "tool/dimsekit_cli/output.h"
#include "tool/dimsekit_cli/syntax_names.h"
#include <dimsekit/dimse/sop_class_names.h>
#include <dimsekit/net/pdu_service.h>
#include <dimsekit/net/reject_meaning.h>

namespace dimsekit::tool::cli {

namespace {

// The result is a number sent by the peer, so the default keeps a value outside the named ones
// readable as a plain rejection.
const char* ContextResultText(uint8_t result) {
  switch (result) {
    case ContextAcceptance:
      return "accepted";
    case ContextUserRejection:
      return "rejected by the peer";
    case ContextNoReason:
      return "rejected, no reason given";
    case ContextAbstractSyntaxNotSupported:
      return "rejected: abstract syntax not supported";
    case ContextTransferSyntaxesNotSupported:
      return "rejected: transfer syntaxes not supported";
    default:
      return "rejected";
  }
}

// A UID without a keyword is shown bare, so a null keyword never reaches the string constructor.
std::string ClassName(const char* uid) {
  const char* keyword = SOPClassKeyword(uid);
  return keyword ? std::string(keyword) + " (" + uid + ")" : std::string(uid);
}

// Why Connect returned 0, from what it left behind: the link's reason, a
// rejection, an acceptance without a usable context, no answer in time, or
// a connection the peer ended without an answer.
void ReportNotAssociated(PDU_Service& pdu, const AssociationSettings& settings, const Peer& peer) {
  const std::string where = PeerName(peer);
  // The order of these tests decides the message. The link's own reason comes first, and an empty
  // string means it has none to give.
  if (*pdu.Link.FailureReason()) {
    Failure("cannot reach %s: %s", where.c_str(), pdu.Link.FailureReason());
    return;
  }
  // Associate sets Result to 0 before connecting, so any other value belongs to a rejection from
  // this attempt, not from an earlier one.
  if (pdu.AAssociateRJ::Result != 0) {
    char meaning[160];
    RejectMeaning(pdu.AAssociateRJ::Result, pdu.AAssociateRJ::Source, pdu.AAssociateRJ::Reason, meaning,
                  sizeof meaning);
    Failure("association to %s %s", where.c_str(), meaning);
    return;
  }
  if (pdu.AAssociateAC::Length != 0) {
    Failure("%s accepted none of the proposed presentation contexts", where.c_str());
    return;
  }
  // The message quotes AcseTimeout because Associate made it the receive time-out for the whole of
  // Connect.
  if (pdu.Link.TimedOut) {
    Failure("no answer from %s to the association request within %d s", where.c_str(), settings.AcseTimeout);
    return;
  }
  // A TLS server drops a peer whose request is no TLS record without a word.
  Failure("%s ended the connection without answering the association request%s", where.c_str(),
          settings.TLS.Context ? "" : " (a TLS port? then use --tls)");
}

}  // namespace

bool ResolveSyntaxes(AssociationSettings& settings) {
  // Collected apart from the settings and assigned only on success, so an unknown name leaves
  // settings.Syntaxes without a partial list.
  std::vector<std::string> uids;
  if (!SyntaxUIDs(settings.Syntaxes, uids)) return false;
  settings.Syntaxes = uids;
  return true;
}

void Propose(PDU_Service& pdu, const char* abstractSyntax, const AssociationSettings& settings) {
  if (settings.Syntaxes.empty()) {
    pdu.AddAbstractSyntax(UID(abstractSyntax));
    return;
  }
  // These pointers borrow the buffers of settings.Syntaxes, so the strings must stay unchanged
  // until AddAbstractSyntax has returned.
  std::vector<const char*> uids;
  for (const std::string& uid : settings.Syntaxes) uids.push_back(uid.c_str());
  pdu.AddAbstractSyntax(UID(abstractSyntax), uids.data(), static_cast<int>(uids.size()));
}

std::string PeerName(const Peer& peer) {
  // A colon can only belong to an IPv6 literal here: "::1" with port 104 becomes "[::1] port 104",
  // while "[::1]" keeps the brackets it came with. Host[0] is read only once a colon was found, so
  // an empty host is no problem.
  bool ipv6 = peer.Host.find(':') != std::string::npos && peer.Host[0] != '[';
  return (ipv6 ? "[" + peer.Host + "]" : peer.Host) + " port " + peer.Port;
}

std::string AddressText(uint32_t address) {
  // Starts out empty so that the function returns "" if inet_ntop fails. The address goes into
  // s_addr without a byte swap, as both are in network order.
  char text[INET_ADDRSTRLEN] = "";
  in_addr value;
  value.s_addr = address;
  inet_ntop(AF_INET, &value, text, sizeof text);
  return text;
}

bool Associate(PDU_Service& pdu, const AssociationSettings& settings, const Peer& peer) {
  pdu.SetApplicationContext(UID(DICOMApplicationContextUID));
  pdu.SetLocalTitle(settings.CallingTitle.c_str());
  pdu.SetRemoteTitle(settings.CalledTitle.c_str());
  pdu.OwnMaximumLength = settings.MaxPdu;
  // Bounds the wait for the answer to the request; once the association is up, the DIMSE time-out
  // takes its place.
  pdu.Link.ReceiveTimeout = settings.AcseTimeout;
  pdu.Link.ConnectTimeout = settings.ConnectTimeout;  // also lets IPv6 literals and names through
  pdu.Link.TLS = settings.TLS.Context;  // null: plain TCP
  // Cleared so that what Connect leaves tells a rejection or an acceptance
  // from no answer.
  pdu.AAssociateRJ::Result = 0;
  // ReportNotAssociated and the dump below both take a nonzero length to mean that an acceptance
  // was received.
  pdu.AAssociateAC::Length = 0;
  Detail(1, "requesting an association from %s as %s to %s", PeerName(peer).c_str(), settings.CallingTitle.c_str(),
         settings.CalledTitle.c_str());
  int connected = pdu.Connect(peer.Host.c_str(), peer.Port.c_str());
  // Dumped before the outcome is tested, so a failed attempt shows its request too, and its
  // acceptance if one came.
  if (Output.Verbose >= 2) {
    DumpProtection(pdu.Link);
    DumpRequest(pdu);
    if (pdu.AAssociateAC::Length != 0) DumpAcceptance(pdu);
  }
  if (!connected) {
    ReportNotAssociated(pdu, settings, peer);
    return false;
  }
  // From here on reads wait for DIMSE responses, which have a time-out of their own.
  pdu.Link.ReceiveTimeout = settings.DimseTimeout;
  Detail(1, "association accepted: %u of %u presentation contexts", pdu.NegotiatedContexts.GetSize(),
         pdu.AAssociateRQ::ProposedContextItems.GetSize());
  return true;
}

void Release(PDU_Service& pdu, const AssociationSettings& settings) {
  // Lets a caller release unconditionally: after a lost connection, as when RunEcho breaks out of
  // its loop, there is nothing left to release.
  if (!pdu.Link.Connected) return;
  pdu.Release(settings.AcseTimeout);
  Detail(1, "association released");
}

void DumpProtection(const Socket& link) {
  const std::string protection = link.Protection();
  if (!protection.empty()) Detail(2, "TLS: %s", protection.c_str());
}

void DumpRequest(AAssociateRQ& request) {
  // The precision in %.16s stops the read at 16 bytes, the fixed width of an AE title in the PDU,
  // so the field needs no terminator.
  Detail(2, "A-ASSOCIATE-RQ: calling \"%.16s\", called \"%.16s\", application context %s, %u presentation contexts",
         request.CallingAETitle, request.CalledAETitle, request.ApplicationContext.UID.GetBuffer(),
         request.ProposedContextItems.GetSize());
  for (uint32_t i = 0; i < request.ProposedContextItems.GetSize(); ++i) {
    PresentationContext& context = request.ProposedContextItems.Get(i);
    Detail(2, "  context %u: %s", context.PresentationContextID,
           ClassName(context.AbstractItem.UID.GetBuffer()).c_str());
    for (uint32_t t = 0; t < context.TransferItems.GetSize(); ++t)
      Detail(2, "    proposed %s", SyntaxName(context.TransferItems.Get(t).UID.GetBuffer()).c_str());
  }
  Detail(2, "  maximum PDU length %u", request.UserInfo.MaximumLength.Get());
}

void DumpAcceptance(AAssociateAC& acceptance) {
  Detail(2, "A-ASSOCIATE-AC: calling \"%.16s\", called \"%.16s\", %u presentation contexts answered",
         acceptance.CallingAETitle, acceptance.CalledAETitle, acceptance.AcceptContextItems.GetSize());
  for (uint32_t i = 0; i < acceptance.AcceptContextItems.GetSize(); ++i) {
    PresentationContextAccept& context = acceptance.AcceptContextItems.Get(i);
    // The transfer syntax is shown for accepted contexts only; DICOM gives that field no meaning
    // when the context was rejected.
    if (context.Result == ContextAcceptance)
      Detail(2, "  context %u: accepted in %s", context.PresentationContextID,
             SyntaxName(context.TransferItem.UID.GetBuffer()).c_str());
    else
      Detail(2, "  context %u: %s", context.PresentationContextID, ContextResultText(context.Result));
  }
  Detail(2, "  maximum PDU length %u", acceptance.UserInfo.MaximumLength.Get());
}

}  // namespace dimsekit::tool::cli
