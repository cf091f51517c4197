// Hand-made association PDUs for raw peers and fuzz seeds: items and PDUs
// with any fields (lengths that lie included), the usual requests and
// answers built from them, and readers of the few fields a peer needs back.
// Everything is big endian, as on the wire.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bytes.h"

namespace dimsekit {

const char* const ApplicationContextUID = "1.2.840.10008.3.1.1.1";
const char* const VerificationUID = "1.2.840.10008.1.1";
const char* const CTImageStorageUID = "1.2.840.10008.5.1.4.1.1.2";
const char* const ImplicitLEUID = "1.2.840.10008.1.2";
const char* const ExplicitLEUID = "1.2.840.10008.1.2.1";
const char* const ExplicitBEUID = "1.2.840.10008.1.2.2";
// The implementation class UID the hand-made requests give (20 characters).
const char* const PeerImplementationUID = "1.2.999.7.4112.2.586";

inline void Put8(Bytes& out, uint8_t v) { out.push_back(v); }
inline void Put16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
inline void Put32(Bytes& out, uint32_t v) {
  Put16(out, v >> 16);
  Put16(out, v & 0xFFFF);
}

// Item: type, reserved, 16-bit length, body.
inline Bytes Item(uint8_t type, const Bytes& body) {
  Bytes out{type, 0};
  Put16(out, static_cast<uint32_t>(body.size()));
  return out + body;
}
inline Bytes Item(uint8_t type, const std::string& text) { return Item(type, BytesOf(text)); }

// PDU: type, reserved, 32-bit length (the body's unless given), body.
inline Bytes Pdu(uint8_t type, const Bytes& body, int64_t length = -1) {
  Bytes out{type, 0};
  Put32(out, length < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(length));
  return out + body;
}

// Presentation context item (20H): ID, three reserved bytes, the abstract
// syntax (30H) and each transfer syntax (40H).
inline Bytes ContextItem(uint8_t id, const std::string& abstractSyntax,
                         const std::vector<std::string>& transferSyntaxes) {
  Bytes body{id, 0, 0, 0};
  body += Item(0x30, abstractSyntax);
  for (const std::string& syntax : transferSyntaxes) body += Item(0x40, syntax);
  return Item(0x20, body);
}

// Presentation context answer (21H): ID, reserved, result, reserved, the transfer syntax.
inline Bytes AnswerItem(uint8_t id, uint8_t result, const std::string& transferSyntax) {
  return Item(0x21, Bytes{id, 0, result, 0} + Item(0x40, transferSyntax));
}

// User information (50H): maximum length (51H) and implementation class UID (52H).
inline Bytes UserInformationItem(uint32_t maximumLength = 16384,
                                 const std::string& implementationClass = PeerImplementationUID) {
  Bytes maximum;
  Put32(maximum, maximumLength);
  return Item(0x50, Item(0x51, maximum) + Item(0x52, implementationClass));
}

// A-ASSOCIATE-RQ (01H) or -AC (02H): version 1, reserved, the called and
// calling titles space padded to 16, 32 reserved bytes, then items.
inline Bytes AssociatePdu(uint8_t type, const std::string& called, const std::string& calling, const Bytes& items) {
  Bytes body{0, 1, 0, 0};
  for (const std::string& title : {called, calling}) {
    std::string field = title.substr(0, 16);
    field.resize(16, ' ');
    body += BytesOf(field);
  }
  body.insert(body.end(), 32, 0);
  return Pdu(type, body + items);
}

struct ProposedContextBytes {
  uint8_t ID;
  std::string Abstract;
  std::vector<std::string> Transfers;
};

struct AnsweredContextBytes {
  uint8_t ID;
  uint8_t Result;
  std::string Transfer;
};

// A request with the application context, the contexts and the user information.
inline Bytes AssociateRQBytes(const std::string& called, const std::string& calling,
                              const std::vector<ProposedContextBytes>& contexts,
                              const std::string& applicationContext = ApplicationContextUID,
                              uint32_t maximumLength = 16384) {
  Bytes items = Item(0x10, applicationContext);
  for (const ProposedContextBytes& c : contexts) items += ContextItem(c.ID, c.Abstract, c.Transfers);
  return AssociatePdu(0x01, called, calling, items + UserInformationItem(maximumLength));
}

inline Bytes AssociateACBytes(const std::vector<AnsweredContextBytes>& contexts, const std::string& called = "ACCEPTOR",
                              const std::string& calling = "REQUESTER", uint32_t maximumLength = 16384) {
  Bytes items = Item(0x10, ApplicationContextUID);
  for (const AnsweredContextBytes& c : contexts) items += AnswerItem(c.ID, c.Result, c.Transfer);
  return AssociatePdu(0x02, called, calling, items + UserInformationItem(maximumLength));
}

// One P-DATA-TF PDU holding the given PDVs: each {context ID, control header,
// fragment}; a PDV's item length counts its ID and header byte.
struct PDVBytes {
  uint8_t ID;
  uint8_t Control;
  Bytes Fragment;
};
inline Bytes PDataBytes(const std::vector<PDVBytes>& pdvs) {
  Bytes body;
  for (const PDVBytes& p : pdvs) {
    Put32(body, static_cast<uint32_t>(p.Fragment.size() + 2));
    Put8(body, p.ID);
    Put8(body, p.Control);
    body += p.Fragment;
  }
  return Pdu(0x04, body);
}
inline Bytes PDataBytes(uint8_t id, uint8_t control, const Bytes& fragment) {
  return PDataBytes({{id, control, fragment}});
}

// The 32-bit length of the PDU whose header starts at at.
inline uint32_t PduLength(const Bytes& bytes, size_t at = 0) {
  return (uint32_t(bytes[at + 2]) << 24) | (uint32_t(bytes[at + 3]) << 16) | (uint32_t(bytes[at + 4]) << 8) |
         bytes[at + 5];
}

// Types of the PDUs in bytes, as far as their headers are there.
inline std::vector<int> PduTypes(const Bytes& bytes) {
  std::vector<int> types;
  for (size_t at = 0; at + 6 <= bytes.size(); at += 6 + static_cast<size_t>(PduLength(bytes, at)))
    types.push_back(bytes[at]);
  return types;
}

// The IDs and syntaxes of the 20H items of a received A-ASSOCIATE-RQ.
inline std::vector<ProposedContextBytes> ProposedContextsOf(const Bytes& rq) {
  std::vector<ProposedContextBytes> out;
  size_t at = 74;
  while (at + 4 <= rq.size()) {
    uint8_t type = rq[at];
    size_t length = (rq[at + 2] << 8) | rq[at + 3];
    if (at + 4 + length > rq.size()) break;
    if (type == 0x20 && length >= 4) {
      ProposedContextBytes c;
      c.ID = rq[at + 4];
      size_t sub = at + 8, end = at + 4 + length;
      bool first = true;
      while (sub + 4 <= end) {
        size_t n = (rq[sub + 2] << 8) | rq[sub + 3];
        if (sub + 4 + n > end) break;
        std::string text(rq.begin() + sub + 4, rq.begin() + sub + 4 + n);
        if (first) c.Abstract = text; else c.Transfers.push_back(text);
        first = false;
        sub += 4 + n;
      }
      out.push_back(c);
    }
    at += 4 + length;
  }
  return out;
}

}  // namespace dimsekit
