// Scripted DICOM peers for the gateway tests: command sets and data sets
// built element by element, a requester that talks to the gateway, and a
// remote AE that plays a script on its own thread. Every wait is bounded by
// the peers' receive time-out.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/process.h"
#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/uid.h>
#include <dimsekit/net/pdu_service.h>
#include <dimsekit/net/socket.h>

namespace dimsekit {

namespace gatewaytest {

const char* const VerificationClass = "1.2.840.10008.1.1";
const char* const CTImageClass = "1.2.840.10008.5.1.4.1.1.2";
const char* const StudyRootFind = "1.2.840.10008.5.1.4.1.2.2.1";
const char* const StudyRootMove = "1.2.840.10008.5.1.4.1.2.2.2";
const char* const ApplicationContextName = "1.2.840.10008.3.1.1.1";
const int PeerTimeout = 20;  // seconds any peer waits for the next PDU

inline void PushBytes(DICOMObject* object, uint16_t group, uint16_t element, const std::string& bytes) {
  auto vr = std::make_unique<VR>(group, element, static_cast<uint32_t>(bytes.size()), 1);
  if (!bytes.empty()) std::memcpy(vr->Data, bytes.data(), bytes.size());
  if (object->Push(vr.get())) vr.release();
}

inline void PushUS(DICOMObject* object, uint16_t group, uint16_t element, uint16_t value) {
  std::string bytes{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
  PushBytes(object, group, element, bytes);
}

// Text padded to even length with pad.
inline void PushText(DICOMObject* object, uint16_t group, uint16_t element, std::string text, char pad = ' ') {
  if (text.size() % 2) text += pad;
  PushBytes(object, group, element, text);
}

inline void PushUID(DICOMObject* object, uint16_t group, uint16_t element, const std::string& uid) {
  PushText(object, group, element, uid, '\0');
}

// The exact value bytes of an element, or "<absent>".
inline std::string ValueOf(DICOMObject* object, uint16_t group, uint16_t element) {
  VR* vr = object->GetVR(group, element);
  if (!vr) return "<absent>";
  if (!vr->Data) return "";
  return std::string(static_cast<const char*>(vr->Data), vr->Length);
}
template <class Object>
std::string ValueOf(const std::unique_ptr<Object>& object, uint16_t group, uint16_t element) {
  return ValueOf(object.get(), group, element);
}

using CommandSet = std::unique_ptr<DICOMCommandObject>;
using DataSet = std::unique_ptr<DICOMDataObject>;

inline CommandSet Request(uint16_t field, const std::string& sopClass, uint16_t messageID, bool withDataSet) {
  auto command = std::make_unique<DICOMCommandObject>();
  PushUID(command.get(), 0x0000, 0x0002, sopClass);
  PushUS(command.get(), 0x0000, 0x0100, field);
  PushUS(command.get(), 0x0000, 0x0110, messageID);
  if (field != 0x0030) PushUS(command.get(), 0x0000, 0x0700, 0);
  PushUS(command.get(), 0x0000, 0x0800, withDataSet ? 0x0102 : 0x0101);
  return command;
}

inline CommandSet Response(uint16_t requestField, const std::string& sopClass, uint16_t messageID, uint16_t status,
                           bool withDataSet) {
  auto command = std::make_unique<DICOMCommandObject>();
  PushUID(command.get(), 0x0000, 0x0002, sopClass);
  PushUS(command.get(), 0x0000, 0x0100, static_cast<uint16_t>(requestField | 0x8000));
  PushUS(command.get(), 0x0000, 0x0120, messageID);
  PushUS(command.get(), 0x0000, 0x0800, withDataSet ? 0x0102 : 0x0101);
  PushUS(command.get(), 0x0000, 0x0900, status);
  return command;
}

// A small CT data set; patientID null leaves (0010,0020) out, patientName null leaves (0010,0010) out.
inline DataSet Image(const std::string& instance, const char* patientID, const char* patientName = "DOE^JOHN") {
  auto data = std::make_unique<DICOMDataObject>();
  PushUID(data.get(), 0x0008, 0x0016, CTImageClass);
  PushUID(data.get(), 0x0008, 0x0018, instance);
  if (patientName) PushText(data.get(), 0x0010, 0x0010, patientName);
  if (patientID) PushBytes(data.get(), 0x0010, 0x0020, patientID);
  return data;
}

inline DataSet Identifier(const std::string& patientID) {
  auto data = std::make_unique<DICOMDataObject>();
  PushText(data.get(), 0x0008, 0x0052, "STUDY");
  PushText(data.get(), 0x0010, 0x0020, patientID);
  return data;
}

// What a peer read: the command set, the data set (or null) and the
// presentation context each arrived on.
struct Message {
  CommandSet Command;
  DataSet Data;
  int CommandContext = 0;
  int DataContext = 0;
  uint16_t Field() const { return Command ? Command->GetUInt16(0x0000, 0x0100) : 0; }
  uint16_t Status() const { return Command ? Command->GetUInt16(0x0000, 0x0900) : 0; }
};

// Reads one message; false when the association ended first.
inline bool ReadMessage(PDU_Service& service, Message& message) {
  message.Command = std::make_unique<DICOMCommandObject>();
  if (!service.Read(message.Command.get())) return false;
  message.CommandContext = service.PresentationContextID;
  if (message.Command->GetUInt16(0x0000, 0x0800) != 0x0101) {
    message.Data = std::make_unique<DICOMDataObject>();
    if (!service.Read(message.Data.get())) return false;
    message.DataContext = service.PresentationContextID;
  }
  return true;
}

// Writes command, then data when given, on the context of sopClass; a
// failed write ends the sending. 1 when every write did.
inline int Send(PDU_Service& service, const UID& sopClass, CommandSet command, DataSet data = nullptr) {
  int sent = service.Write(command.get(), sopClass);
  if (sent && data) sent = service.Write(data.get(), sopClass);
  return sent;
}

// Writes command on the context with that ID.
inline int SendOn(PDU_Service& service, CommandSet command, uint8_t context) {
  return service.Write(command.get(), context);
}

// Writes a data set alone on the context of sopClass.
inline int Send(PDU_Service& service, const UID& sopClass, DataSet data) {
  return service.Write(data.get(), sopClass);
}

// A requester association to the gateway.
class Requester : public PDU_Service {
 public:
  Requester(const std::vector<const char*>& abstractSyntaxes, const char* calling = "SCU",
            const char* called = "ARCHIVE") {
    Link.SetReceiveTimeout(PeerTimeout);
    SetLocalTitle(calling);
    SetRemoteTitle(called);
    SetApplicationContext(UID(ApplicationContextName));
    for (const char* uid : abstractSyntaxes) AddAbstractSyntax(UID(uid));
  }
  int Connect(int port) { return PDU_Service::Connect("127.0.0.1", std::to_string(port).c_str()); }
  using PDU_Service::Connect;
};

// A remote AE on its own thread: accepts count associations one after
// another on one listening socket (default acceptance rules) and runs script
// on each. What the script records is read after Join.
class ScriptedRemote {
 public:
  using Script = std::function<void(PDU_Service&)>;

  explicit ScriptedRemote(Script script, int port = 0, int count = 1)
      : port_(port ? port : FreePort()), count_(count), script_(std::move(script)) {}
  // Runs on each association's service before it accepts (a transfer
  // syntax list, say); before Start.
  Script Prepare;
  ~ScriptedRemote() { Join(); }

  // Starts listening; true once the port accepts connections.
  bool Start() {
    thread_ = std::thread([this] {
      int listening = -1;
      for (int i = 0; i < count_ && !stopping_; ++i) {
        PDU_Service service;
        service.Link.SetReceiveTimeout(PeerTimeout);
        if (Prepare) Prepare(service);
        listening = i == 0 ? service.AcceptOn(std::to_string(port_).c_str()) : service.AcceptOn(listening);
        if (listening <= 0) break;
        if (stopping_) break;
        ++accepted_;
        script_(service);
      }
      if (listening > 0) {
        Socket closer;
        closer.ListenSocket = listening;
        closer.ListenActive = 1;
      }
      done_ = true;
    });
    return WaitForPort(port_, 10);
  }

  // Waits for the scripts to end; a remote still waiting for associations
  // that will not come is woken by connections of our own.
  void Join() {
    if (!thread_.joinable()) return;
    for (int i = 0; i < 600 && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stopping_ = true;
    for (int i = 0; i < count_ + 1 && !done_; ++i) {
      Requester wake({VerificationClass});
      wake.Connect(port_);
      wake.Close();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    thread_.join();
  }

  int Port() const { return port_; }
  int Accepted() const { return accepted_; }

 private:
  int port_;
  int count_;
  Script script_;
  std::thread thread_;
  std::atomic<int> accepted_{0};
  std::atomic<bool> done_{false};
  std::atomic<bool> stopping_{false};
};

// Reads messages until the peer ends the association; true when it ended
// with a release (the connection then stays open), false on abort or close.
inline bool ReadUntilReleased(PDU_Service& service, std::vector<Message>& received) {
  for (;;) {
    Message message;
    if (!ReadMessage(service, message)) return service.Link.Connected != 0;
    received.push_back(std::move(message));
  }
}

// A remote's whole part in a one-request association: reads the request
// into received, answers it with response on the context of sopClass and
// reads on until the peer ends; true when it ended with a release. False,
// unanswered, when no request came.
inline bool AnswerOneRequest(PDU_Service& service, std::vector<Message>& received, CommandSet response,
                             const UID& sopClass) {
  Message request;
  if (!ReadMessage(service, request)) return false;
  received.push_back(std::move(request));
  Send(service, sopClass, std::move(response));
  return ReadUntilReleased(service, received);
}

// The dicom program running as a gateway from listenPort to remotePort.
struct GatewayProcess {
  BackgroundProgram Program;
  int ListenPort = FreePort();

  bool Start(int remotePort, const std::string& mode = "e", int dumpLevel = 0) {
    std::vector<std::string> command = {DICOM_BINARY, "-f" + mode, std::to_string(ListenPort), "127.0.0.1",
                                        std::to_string(remotePort), std::to_string(dumpLevel)};
    return Program.Start(command, DIMSEKIT_BUILD_DIR) && WaitForPort(ListenPort, 10);
  }
  // Lets output written just now reach its files, then stops the program.
  void Stop() {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Program.Stop();
  }
};

// One C-STORE of image on client; the response's status, or -1.
inline int Store(Requester& client, DataSet image, uint16_t messageID) {
  Send(client, UID(CTImageClass), Request(0x0001, CTImageClass, messageID, true), std::move(image));
  Message response;
  return ReadMessage(client, response) ? response.Status() : -1;
}

// A remote that answers every C-STORE with success and keeps the data sets.
inline ScriptedRemote::Script StoreReceiver(std::vector<Message>& stored) {
  return [&stored](PDU_Service& service) {
    for (;;) {
      Message request;
      if (!ReadMessage(service, request)) return;
      Send(service, UID(CTImageClass),
           Response(request.Field(), CTImageClass, request.Command->GetUInt16(0x0000, 0x0110), 0x0000, false));
      stored.push_back(std::move(request));
    }
  };
}

// Mode b uses the fixed return ports; the test cannot run while something else holds them.
const int ReturnListenPort = 1233;
const int ReturnRemotePort = 1234;

// WaitForPort looks at least once only with a time above 0.
inline bool ReturnPortsFree() { return !WaitForPort(ReturnListenPort, 0.05) && !WaitForPort(ReturnRemotePort, 0.05); }

inline std::string MoveDestination(const std::string& title) { return title + std::string(16 - title.size(), ' '); }

// Sends one C-MOVE on a new association through the gateway; the final status, or -1.
inline int Move(int gatewayPort, const std::string& destination, uint16_t messageID) {
  Requester client({StudyRootMove});
  if (!client.Connect(gatewayPort)) return -1;
  CommandSet move = Request(0x0021, StudyRootMove, messageID, true);
  PushBytes(move.get(), 0x0000, 0x0600, destination);
  Send(client, UID(StudyRootMove), std::move(move), Identifier("PAT1"));
  int status = -1;
  for (int i = 0; i < 10; ++i) {
    Message response;
    if (!ReadMessage(client, response)) break;
    status = response.Status();
    if (status != 0xFF00) break;
  }
  client.Close();
  return status;
}

}  // namespace gatewaytest

}  // namespace dimsekit
