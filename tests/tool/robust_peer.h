// For the robustness tests against the dicom servers: the requests a raw
// peer (tests/support/loopback_peer.h) sends, the server's open
// descriptors and memory from /proc, a server on a free port, and echo and
// store associations through the toolkit to show the server still serves.
// Every wait is bounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_peer.h"
#include "tests/support/pdu_bytes.h"
#include "tests/support/process.h"
#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/command_set.h>
#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/vr.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

namespace robust {

// The requests of the robustness tests, from TESTER to DICOM: one with
// the items given (application context, contexts, user information), and
// one proposing verification in implicit VR little endian.
inline Bytes AssociateRQ(const Bytes& items) { return AssociatePdu(0x01, "DICOM", "TESTER", items); }
inline Bytes EchoAssociateRQ() { return AssociateRQBytes("DICOM", "TESTER", {{1, VerificationUID, {ImplicitLEUID}}}); }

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
