// The hostile peers' table of the robustness tests: what a raw socket
// sends that no proper peer would (half a PDU, lengths that lie, over-long
// UIDs, too many contexts, unknown types, noise), before or after a proper
// association. Shared by the tests of the dicom servers and of the dimsekit
// program's receive and relay.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "tests/tool/robust_peer.h"

namespace dimsekit {

namespace robust {

// Builds the byte sequences that a raw socket plays against a running server, one table row per
// malformed exchange. Most rows bend one piece of a valid echo request or P-DATA PDU, so the
// server gets past the earlier checks before meeting the fault. Rows up to the noise open the
// connection themselves; the later ones need an accepted association, which the caller sets up
// when the flag is true.
struct HostileCase {
  std::string Name;
  Bytes Sent;
  bool AssociateFirst;  // a proper echo request precedes Sent
};

// The prefix has 14 characters, so Uid(65) appends 51 nines and lands one past the 64 a UID may
// have; a length under 14 cuts the prefix instead.
inline std::string Uid(size_t length) {
  std::string uid = "1.2.840.10008.";
  while (uid.size() < length) uid += '9';
  return uid.substr(0, length);
}

inline std::vector<HostileCase> HostileCases() {
  std::vector<HostileCase> cases;
  Bytes request = EchoAssociateRQ();
  cases.push_back({"request cut in its fixed part", Slice(request, 0, 40), false});
  cases.push_back({"request cut in its items", Slice(request, 0, request.size() - 30), false});
  // Slice drops the request's six-byte PDU header so that Pdu can put a new one, with the false
  // length, before the same body.
  cases.push_back({"request length FFFFFFFFH", Pdu(0x01, Slice(request, 6), 0xFFFFFFFF), false});
  cases.push_back({"request length beyond its bytes", Pdu(0x01, Slice(request, 6), 0x7FFFFFF0), false});
  cases.push_back({"application context of 65 characters",
                   AssociateRQ(Item(0x10, Uid(65)) + ContextItem(1, VerificationUID, {ImplicitLEUID}) +
                               UserInformationItem()),
                   false});
  cases.push_back({"abstract syntax of 300 characters",
                   AssociateRQ(Item(0x10, ApplicationContextUID) + ContextItem(1, Uid(300), {ImplicitLEUID}) +
                               UserInformationItem()),
                   false});
  cases.push_back({"transfer syntax of 65 characters",
                   AssociateRQ(Item(0x10, ApplicationContextUID) + ContextItem(1, VerificationUID, {Uid(65)}) +
                               UserInformationItem()),
                   false});
  cases.push_back({"implementation class of 300 characters",
                   AssociateRQ(Item(0x10, ApplicationContextUID) + ContextItem(1, VerificationUID, {ImplicitLEUID}) +
                               Item(0x50, Item(0x52, Uid(300)))),
                   false});
  Bytes many = Item(0x10, ApplicationContextUID);
  // The cast wraps: i = 127 gives ID 255 and i = 128 gives 257, stored as 1, so the last 72
  // contexts repeat IDs already used.
  for (int i = 0; i < 200; ++i)
    many += ContextItem(static_cast<uint8_t>(2 * i + 1), VerificationUID, {ImplicitLEUID});
  cases.push_back({"200 presentation contexts", AssociateRQ(many + UserInformationItem()), false});
  cases.push_back({"unknown item type in the request",
                   AssociateRQ(Item(0x10, ApplicationContextUID) + Item(0x99, "junk") +
                               ContextItem(1, VerificationUID, {ImplicitLEUID}) + UserInformationItem()),
                   false});
  // The context item claims ffffH (65535) bytes, but four follow.
  cases.push_back({"item length beyond the request",
                   AssociateRQ(Item(0x10, ApplicationContextUID) + Hex("20 00 ff ff 01 00 00 00")), false});
  cases.push_back({"unknown PDU type first", Pdu(0x08, Bytes(10, 'x')), false});
  cases.push_back({"PDU type FFH with length FFFFFFFFH", Pdu(0xFF, Bytes(), 0xFFFFFFFF), false});
  // A fixed seed yields the same noise on every run, so a failure can be repeated.
  std::mt19937 random(20240613);
  Bytes noise;
  for (int i = 0; i < 65536; ++i) noise.push_back(static_cast<uint8_t>(random() & 0xFF));
  cases.push_back({"random bytes", noise, false});

  Bytes command = Hex("00 00 00 00 04 00 00 00 00 00 00 00");
  // An item must hold at least a context ID and a control header, two bytes; lengths 0 and 1 both
  // fall short.
  cases.push_back({"PDV item length 0", Pdu(0x04, Hex("00 00 00 00")), true});
  cases.push_back({"PDV item length 1", Pdu(0x04, Hex("00 00 00 01 01")), true});
  cases.push_back({"PDV longer than its PDU", Pdu(0x04, Hex("00 01 00 00 01 03") + command), true});
  cases.push_back({"PDV length FFFFFFFFH", Pdu(0x04, Hex("ff ff ff ff 01 03") + command), true});
  cases.push_back({"P-DATA length FFFFFFFFH", Pdu(0x04, Slice(PDataBytes(1, 3, command), 6), 0xFFFFFFFF), true});
  cases.push_back({"P-DATA on a context never proposed", PDataBytes(9, 3, command), true});
  // The PDU claims 1006H (4102) bytes but 18 follow, so the server is left waiting until the peer
  // half-closes.
  cases.push_back({"P-DATA cut in its value", Pdu(0x04, Hex("00 00 10 00 01 03") + command, 0x1006), true});
  // Element (0000,0100) claims 7fffffffH bytes with no value behind it.
  cases.push_back({"undecodable command", PDataBytes(1, 3, Hex("00 00 00 01 ff ff ff 7f")), true});
  cases.push_back({"unknown PDU type after the association", Pdu(0x0A, Bytes(4, '\0')), true});
  cases.push_back({"second A-ASSOCIATE-RQ", request, true});
  cases.push_back({"random bytes after the association", Slice(noise, 0, 8192), true});
  return cases;
}

}  // namespace robust

}  // namespace dimsekit
