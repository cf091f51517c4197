// Opening and ending the associations of the requesting subcommands (echo,
// send, find, move) with the command line's titles, time-outs and PDU
// size, and saying in one line why one could not be made. -vv dumps the
// request and the answer on standard error.
#pragma once

#include "tool/dimsekit_cli/options.h"

namespace dimsekit {
class PDU_Service;
class AAssociateRQ;
class AAssociateAC;
class Socket;
}  // namespace dimsekit

namespace dimsekit::tool::cli {

// Reads settings.Syntaxes (names or UIDs, from --propose or --accept) into
// UIDs in place; false, after saying which one is unknown, when one is not
// a syntax of the toolkit's table.
bool ResolveSyntaxes(AssociationSettings& settings);
// Proposes abstractSyntax on pdu with the --propose syntaxes, or without
// them with the toolkit's default (implicit VR little endian).
void Propose(PDU_Service& pdu, const char* abstractSyntax, const AssociationSettings& settings);

// Proposes what pdu holds (its abstract syntaxes, and their transfer
// syntaxes) to peer. True when the association is up; otherwise says why
// on standard error and the caller exits ExitAssociation.
bool Associate(PDU_Service& pdu, const AssociationSettings& settings, const Peer& peer);
// Releases, waiting at most the ACSE time-out for the reply (then aborts).
void Release(PDU_Service& pdu, const AssociationSettings& settings);

// The association dumps of -vv, on standard error. DumpProtection says
// the TLS version and cipher suite of a protected connection ("TLS:
// TLSv1.3 TLS_AES_128_GCM_SHA256"), nothing for plain TCP.
void DumpProtection(const Socket& link);
void DumpRequest(AAssociateRQ& request);
void DumpAcceptance(AAssociateAC& acceptance);

// "host port N", with an IPv6 literal in brackets: how a peer is named in lines.
std::string PeerName(const Peer& peer);
// An IPv4 address in network order as dotted text ("127.0.0.1").
std::string AddressText(uint32_t address);

}  // namespace dimsekit::tool::cli
