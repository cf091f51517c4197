// The A-ASSOCIATE-RQ that opens the stream of the PDU fuzz target:
// verification on context 1 (implicit VR little endian) and CT image
// storage on contexts 3, 5 and 7, one for each element syntax.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace dimsekit {

namespace fuzz {

inline void PutLength16(std::string& out, size_t value) {
  out += static_cast<char>((value >> 8) & 0xFF);
  out += static_cast<char>(value & 0xFF);
}

inline std::string Item(uint8_t type, const std::string& body) {
  std::string out;
  out += static_cast<char>(type);
  out += '\0';
  PutLength16(out, body.size());
  return out + body;
}

inline std::string Context(uint8_t id, const char* abstract, const char* transfer) {
  std::string body;
  body += static_cast<char>(id);
  body += std::string(3, '\0');
  body += Item(0x30, abstract) + Item(0x40, transfer);
  return Item(0x20, body);
}

inline std::string StreamRequest() {
  const char* ct = "1.2.840.10008.5.1.4.1.1.2";
  std::string body;
  body += std::string("\x00\x01\x00\x00", 4);
  body += "PEER            ";
  body += "ME              ";
  body += std::string(32, '\0');
  body += Item(0x10, "1.2.840.10008.3.1.1.1");
  body += Context(1, "1.2.840.10008.1.1", "1.2.840.10008.1.2");
  body += Context(3, ct, "1.2.840.10008.1.2");
  body += Context(5, ct, "1.2.840.10008.1.2.1");
  body += Context(7, ct, "1.2.840.10008.1.2.2");
  std::string maximum("\x00\x00\x40\x00", 4);
  body += Item(0x50, Item(0x51, maximum) + Item(0x52, "1.2.999.7.4112.2.586"));
  std::string pdu;
  pdu += '\x01';
  pdu += '\0';
  uint32_t length = static_cast<uint32_t>(body.size());
  for (int shift = 24; shift >= 0; shift -= 8) pdu += static_cast<char>((length >> shift) & 0xFF);
  return pdu + body;
}

}  // namespace fuzz

}  // namespace dimsekit
