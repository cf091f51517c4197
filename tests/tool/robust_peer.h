// A raw TCP peer for the robustness tests: it connects to a dicom server on
// 127.0.0.1 and sends whatever bytes a test builds, half-closes, and reads
// what comes back until the server closes. Also builders of association
// PDUs with any fields, the server's open descriptors and memory from
// /proc, and an echo association through the toolkit to show the server
// still serves. Every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/command_set.h>
#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/vr.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

namespace robust {

typedef std::string Bytes;

const char* const VerificationUID = "1.2.840.10008.1.1";
const char* const CTImageStorageUID = "1.2.840.10008.5.1.4.1.1.2";
const char* const ImplicitUID = "1.2.840.10008.1.2";
const char* const ApplicationContextUID = "1.2.840.10008.3.1.1.1";

inline void Put16(Bytes& out, uint32_t v) {
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}
inline void Put32(Bytes& out, uint32_t v) {
  Put16(out, v >> 16);
  Put16(out, v & 0xFFFF);
}

// Item: type, reserved, 16-bit length, body.
inline Bytes Item(uint8_t type, const Bytes& body) {
  Bytes out(1, static_cast<char>(type));
  out += '\0';
  Put16(out, static_cast<uint32_t>(body.size()));
  return out + body;
}
// PDU: type, reserved, 32-bit length (the body's unless given), body.
inline Bytes Pdu(uint8_t type, const Bytes& body, int64_t length = -1) {
  Bytes out(1, static_cast<char>(type));
  out += '\0';
  Put32(out, length < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(length));
  return out + body;
}
inline Bytes Context(uint8_t id, const Bytes& abstractSyntax, const Bytes& transferSyntax) {
  Bytes body(1, static_cast<char>(id));
  body += Bytes(3, '\0');
  return Item(0x20, body + Item(0x30, abstractSyntax) + Item(0x40, transferSyntax));
}
inline Bytes UserInformationItem() {
  Bytes maximum;
  Put32(maximum, 16384);
  return Item(0x50, Item(0x51, maximum) + Item(0x52, "1.2.999.7.4112.2.586"));
}
// A-ASSOCIATE-RQ from TESTER to DICOM with the items given (application
// context, contexts, user information).
inline Bytes AssociateRQ(const Bytes& items) {
  Bytes body("\x00\x01\x00\x00", 4);
  body += "DICOM           ";
  body += "TESTER          ";
  body += Bytes(32, '\0');
  return Pdu(0x01, body + items);
}
inline Bytes EchoAssociateRQ() {
  return AssociateRQ(Item(0x10, ApplicationContextUID) + Context(1, VerificationUID, ImplicitUID) + UserInformationItem());
}
// P-DATA-TF with one PDV: its item length counts the ID and header byte.
inline Bytes PData(uint8_t pcid, uint8_t header, const Bytes& value) {
  Bytes pdv;
  Put32(pdv, static_cast<uint32_t>(value.size() + 2));
  pdv += static_cast<char>(pcid);
  pdv += static_cast<char>(header);
  return Pdu(0x04, pdv + value);
}

// Types of the PDUs in bytes, as far as they are whole.
inline std::vector<int> PduTypes(const Bytes& bytes) {
  std::vector<int> types;
  size_t at = 0;
  while (at + 6 <= bytes.size()) {
    uint32_t length = (uint32_t(uint8_t(bytes[at + 2])) << 24) | (uint32_t(uint8_t(bytes[at + 3])) << 16) |
                      (uint32_t(uint8_t(bytes[at + 4])) << 8) | uint8_t(bytes[at + 5]);
    types.push_back(uint8_t(bytes[at]));
    at += 6 + static_cast<size_t>(length);
  }
  return types;
}

class RawPeer {
 public:
  RawPeer() = default;
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;
  ~RawPeer() { Close(); }

  // Connects within timeoutSeconds; a refusal is tried again, so a server
  // that is still starting is waited for.
  bool Connect(int port, double timeoutSeconds = 10) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
      fd_ = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
      Close();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Sends everything it can; a server that already closed may refuse the rest.
  bool Send(const Bytes& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  void HalfClose() { shutdown(fd_, SHUT_WR); }
  // Everything received until the server closes (true) or timeoutSeconds pass (false).
  bool ReadUntilClosed(Bytes& received, double timeoutSeconds = 15) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    char chunk[65536];
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return true;  // closed (or reset)
      received.append(chunk, static_cast<size_t>(n));
    }
  }
  // One whole PDU (its 6-byte header and the length it gives), within timeoutSeconds.
  bool ReadPdu(Bytes& pdu, double timeoutSeconds = 15) {
    pdu.clear();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    size_t wanted = 6;
    while (pdu.size() < wanted) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char chunk[4096];
      size_t ask = wanted - pdu.size() < sizeof chunk ? wanted - pdu.size() : sizeof chunk;
      ssize_t n = recv(fd_, chunk, ask, 0);
      if (n <= 0) return false;
      pdu.append(chunk, static_cast<size_t>(n));
      if (pdu.size() == 6) wanted = 6 + PduLength(pdu);
    }
    return true;
  }
  static size_t PduLength(const Bytes& header) {
    return (size_t(uint8_t(header[2])) << 24) | (size_t(uint8_t(header[3])) << 16) | (size_t(uint8_t(header[4])) << 8) |
           uint8_t(header[5]);
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// One line of /proc/PID/status in kB (VmRSS, VmSize, VmPeak), -1 when missing.
inline long StatusKB(int pid, const char* field) {
  FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!file) return -1;
  char line[256];
  long value = -1;
  size_t fieldLength = std::strlen(field);
  while (std::fgets(line, sizeof line, file))
    if (std::strncmp(line, field, fieldLength) == 0 && line[fieldLength] == ':') value = std::atol(line + fieldLength + 1);
  std::fclose(file);
  return value;
}

inline int OpenDescriptors(int pid) {
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!dir) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count;
}

// A dicom program on a free port, started with the arguments and the port.
struct DicomServer {
  int Port = FreePort();
  BackgroundProgram Program;
  bool Start(std::vector<std::string> arguments, const std::string& workingDirectory = "") {
    std::vector<std::string> command = {DICOM_BINARY};
    command.insert(command.end(), arguments.begin(), arguments.end());
    command.push_back(std::to_string(Port));
    return Program.Start(command, workingDirectory) && WaitForPort(Port, 20);
  }
};

inline VR* TextElement(uint16_t group, uint16_t element, const std::string& text) {
  std::string value = text;
  if (value.size() % 2) value += '\0';
  VR* vr = new VR(group, element, static_cast<uint32_t>(value.size()), 1);
  if (!value.empty()) std::memcpy(vr->Data, value.data(), value.size());
  return vr;
}

inline bool ConnectTo(PDU_Service& pdu, int port, const std::vector<const char*>& syntaxes) {
  pdu.ClearAbstractSyntaxes();
  pdu.SetLocalTitle("TESTER");
  pdu.SetRemoteTitle("DICOM");
  pdu.SetApplicationContext(UID(ApplicationContextUID));
  for (const char* syntax : syntaxes) pdu.AddAbstractSyntax(UID(syntax));
  pdu.Link.SetReceiveTimeout(20);
  // A server that is still starting refuses; try again for a while.
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (pdu.Connect("127.0.0.1", std::to_string(port).c_str()) == 1) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// One C-ECHO on a new association, answered with success and the Message
// ID, then released.
inline bool EchoWorks(int port, uint16_t messageID = 5) {
  PDU_Service pdu;
  if (!ConnectTo(pdu, port, {VerificationUID})) return false;
  DICOMCommandObject request;
  request.Push(TextElement(0x0000, 0x0002, VerificationUID));
  PushCommandUS(&request, CommandFieldElement, CEchoRQCommand);
  PushCommandUS(&request, MessageIDElement, messageID);
  PushCommandUS(&request, DataSetTypeElement, NoDataSet);
  if (pdu.Write(&request, UID(VerificationUID)) != 1) return false;
  DICOMCommandObject response;
  if (pdu.Read(&response) != 1) return false;
  bool ok = response.GetUInt16(0x0000, 0x0100) == 0x8030 && response.GetUInt16(0x0000, 0x0120) == messageID &&
            response.GetUInt16(0x0000, 0x0900) == 0;
  pdu.Close();
  return ok;
}

// A C-STORE of data (drained) on an association that proposed its class.
// True when the answer says success for this Message ID.
inline bool StoreWorks(PDU_Service& pdu, DICOMDataObject* data, const char* sopClass, const char* instance,
                       uint16_t messageID) {
  DICOMCommandObject request;
  request.Push(TextElement(0x0000, 0x0002, sopClass));
  PushCommandUS(&request, CommandFieldElement, CStoreRQCommand);
  PushCommandUS(&request, MessageIDElement, messageID);
  PushCommandUS(&request, PriorityElement, MediumPriority);
  PushCommandUS(&request, DataSetTypeElement, DataSetPresent);
  request.Push(TextElement(0x0000, 0x1000, instance));
  if (pdu.Write(&request, UID(sopClass)) != 1) return false;
  if (pdu.Write(data, UID(sopClass)) != 1) return false;
  DICOMCommandObject response;
  if (pdu.Read(&response) != 1) return false;
  return response.GetUInt16(0x0000, 0x0100) == 0x8001 && response.GetUInt16(0x0000, 0x0120) == messageID &&
         response.GetUInt16(0x0000, 0x0900) == 0;
}

}  // namespace robust

}  // namespace dimsekit
