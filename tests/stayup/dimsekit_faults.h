// Helpers of the fault tests of dimsekit receive and dimsekit relay: the
// programs started as real processes on 127.0.0.1 (optionally behind a
// shell line that sets a limit or mounts a small file system first), a
// ledger of every store answered Success that is checked against the
// folder afterwards, raw peers that hold an association by time (silent,
// trickling, never reading, a message that never ends), and the figures
// line each fault case prints. Every wait is bounded.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

#include "tests/stayup/stayup_support.h"
#include "tests/support/test_pki.h"
#include "tests/tool/robust_cases.h"
#include "tests/tool/store_folder.h"
#include <dimsekit/platform/byte_channel.h>
#include <dimsekit/platform/socket_posix.h>
#include <dimsekit/platform/tls_context.h>

namespace dimsekit {

namespace faults {

// Short limits (the programs' test settings) so that a peer held by time
// is cut off within seconds; the data set limit makes an endless message
// end at 4 MiB.
const std::vector<std::string> ShortLimits = {
    "DIMSEKIT_REQUEST_SECONDS=1", "DIMSEKIT_IDLE_SECONDS=2",  "DIMSEKIT_PROGRESS_SECONDS=1",
    "DIMSEKIT_MINIMUM_RATE=100",  "DIMSEKIT_SEND_SECONDS=1",  "DIMSEKIT_DATA_SET_LIMIT=4194304"};
const double BoundSeconds = 20;  // far beyond every limit above

inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One figures line of the fault table, on standard output:
//   FAULT | target | case | what happened | next peer served | Success answered / kept
inline void Figure(const std::string& target, const std::string& name, const std::string& outcome, bool next,
                   size_t answered, size_t kept) {
  std::printf("FAULT | %s | %s | %s | %s | %zu / %zu\n", target.c_str(), name.c_str(), outcome.c_str(),
              next ? "yes" : "NO", answered, kept);
  std::fflush(stdout);
}

// A dimsekit program in the background. With a wrapper, the program runs
// as the end of that shell line ("ulimit -n 64 && exec PROGRAM").
class Program {
 public:
  bool Start(const std::vector<std::string>& arguments, int port, const std::vector<std::string>& environment = {},
             const std::string& wrapper = "") {
    port_ = port;
    std::vector<std::string> command = {DIMSEKIT_CLI_BINARY};
    command.insert(command.end(), arguments.begin(), arguments.end());
    if (!wrapper.empty()) {
      std::string line = wrapper + " && exec";
      for (const std::string& word : command) line += " '" + word + "'";
      command = {"/bin/sh", "-c", line};
    }
    return StartCommand(command, port, environment);
  }
  // Any command line that ends in the program, listening on port.
  bool StartCommand(const std::vector<std::string>& command, int port, const std::vector<std::string>& environment) {
    port_ = port;
    return program_.Start(command, "", environment) && WaitForPort(port, 20);
  }
  int Port() const { return port_; }
  int Pid() const { return program_.Pid(); }
  bool Running() { return program_.Running(); }
  void Kill() {
    if (program_.Pid() > 0) ::kill(program_.Pid(), SIGKILL);
    program_.Wait(20);
  }
  BackgroundProgram& Background() { return program_; }

 private:
  int port_ = 0;
  BackgroundProgram program_;
};

// dimsekit receive PORT -o FOLDER with the short limits.
inline bool StartReceive(Program& program, const std::string& folder, int port = FreePort(),
                         const std::vector<std::string>& options = {}, const std::string& wrapper = "") {
  std::vector<std::string> arguments = {"receive", std::to_string(port), "-o", folder};
  arguments.insert(arguments.end(), options.begin(), options.end());
  return program.Start(arguments, port, ShortLimits, wrapper);
}

// dimsekit relay PORT 127.0.0.1 REMOTE with the short limits.
inline bool StartRelay(Program& program, int remotePort, const std::string& wrapper = "",
                       const std::vector<std::string>& options = {}) {
  const int port = FreePort();
  std::vector<std::string> arguments = {"relay", std::to_string(port), "127.0.0.1", std::to_string(remotePort)};
  arguments.insert(arguments.end(), options.begin(), options.end());
  return program.Start(arguments, port, ShortLimits, wrapper);
}

// The options of a TLS server with the test certificates: receive's, or
// those of the relay's incoming side (prefix "--in-tls").
inline std::vector<std::string> TLSServerOptions(const std::string& prefix = "--tls") {
  const TestPKI& pki = TestCertificates();
  return {prefix, prefix + "-cert", pki.Server.Certificate, prefix + "-key", pki.Server.Key};
}

// Every store answered Success, by SOP Instance UID; its Patient ID is the
// marker, so a kept file can be told whole.
class Ledger {
 public:
  explicit Ledger(const std::string& prefix) : prefix_(prefix) {}
  std::string NextUID() {
    std::lock_guard<std::mutex> hold(lock_);
    return prefix_ + "." + std::to_string(++drawn_);
  }
  void Answered(const std::string& uid) {
    std::lock_guard<std::mutex> hold(lock_);
    answered_.push_back(uid);
  }
  std::vector<std::string> All() {
    std::lock_guard<std::mutex> hold(lock_);
    return answered_;
  }
  size_t Count() { return All().size(); }
  // The answered ones that are not whole files in folder.
  std::vector<std::string> Missing(const std::string& folder) {
    std::vector<std::string> missing;
    for (const std::string& uid : All())
      if (!storefolder::IsWholeCT(folder + "/" + uid, Marker, 16, 16)) missing.push_back(uid);
    return missing;
  }
  static constexpr const char* Marker = "FAULTS";

 private:
  std::mutex lock_;
  std::string prefix_;
  int drawn_ = 0;
  std::vector<std::string> answered_;
};

// Stores one 16 x 16 CT on pdu; its UID goes to the ledger when the
// answer is Success. The answer's status, FFFFH when none came.
inline uint16_t StoreInto(PDU_Service& pdu, Ledger& ledger, uint16_t messageID) {
  const std::string uid = ledger.NextUID();
  std::unique_ptr<DICOMDataObject> image(storefolder::CT(uid, Ledger::Marker, 16, 16));
  const uint16_t status = storefolder::StatusOf(storefolder::StoreAnswer(pdu, image.get(), uid, messageID));
  if (status == 0) ledger.Answered(uid);
  return status;
}

// The next good peer: a new association that stores one image, answered
// Success (and released).
inline std::shared_ptr<const TLSContext> ClientTLS();
inline bool NextPeerServed(int port, Ledger& ledger, bool tls = false) {
  PDU_Service pdu;
  if (tls) pdu.Link.TLS = ClientTLS();
  if (!robust::ConnectTo(pdu, port, {CTImageStorageUID})) return false;
  const bool stored = StoreInto(pdu, ledger, 1) == 0;
  pdu.Close();
  return stored;
}

// True once the program's open descriptors are at most count (bounded wait).
inline bool DescriptorsSettle(int pid, int count) {
  for (int i = 0; i < 200; ++i) {
    if (robust::OpenDescriptors(pid) <= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Implicit VR little endian command elements.
inline void PutElement(Bytes& out, uint16_t element, const Bytes& value) {
  out += Bytes{0, 0, static_cast<uint8_t>(element & 0xFF), static_cast<uint8_t>(element >> 8)};
  const uint32_t length = static_cast<uint32_t>(value.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>((length >> (8 * i)) & 0xFF));
  out += value;
}
inline Bytes US(uint16_t value) { return Bytes{static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)}; }
inline Bytes UIDValue(const std::string& uid) {
  Bytes value = BytesOf(uid);
  if (value.size() % 2) value.push_back(0);
  return value;
}

// Verification on context 1, CT storage on context 3, implicit VR little endian.
inline Bytes ProposalRQ() {
  return AssociateRQBytes("DICOM", "TESTER", {{1, VerificationUID, {ImplicitLEUID}}, {3, CTImageStorageUID, {ImplicitLEUID}}});
}

inline Bytes EchoRequestPDU(uint16_t messageID) {
  Bytes command;
  PutElement(command, 0x0002, UIDValue(VerificationUID));
  PutElement(command, 0x0100, US(0x0030));
  PutElement(command, 0x0110, US(messageID));
  PutElement(command, 0x0800, US(0x0101));
  return PDataBytes(1, 0x03, command);
}

// A C-STORE-RQ command on context 3 for a data set that follows.
inline Bytes StoreRequestPDU(const std::string& instance, uint16_t messageID) {
  Bytes command;
  PutElement(command, 0x0002, UIDValue(CTImageStorageUID));
  PutElement(command, 0x0100, US(0x0001));
  PutElement(command, 0x0110, US(messageID));
  PutElement(command, 0x0700, US(0x0000));
  PutElement(command, 0x0800, US(0x0000));
  PutElement(command, 0x1000, UIDValue(instance));
  return PDataBytes(3, 0x03, command);
}

// The Status (0000,0900) of the command a P-DATA-TF PDU carries in its
// one PDV; FFFFH when it is no P-DATA or names no status.
inline uint16_t AnswerStatus(const Bytes& pdu) {
  uint16_t status = 0xFFFF;
  if (pdu.size() < 12 || pdu[0] != 0x04) return status;
  const Bytes command = Slice(pdu, 12);
  for (size_t at = 0; at + 8 <= command.size();) {
    const uint16_t element = static_cast<uint16_t>(command[at + 2] | command[at + 3] << 8);
    const uint32_t length = command[at + 4] | command[at + 5] << 8 | command[at + 6] << 16 | uint32_t(command[at + 7]) << 24;
    if (element == 0x0900 && length == 2 && at + 10 <= command.size())
      status = static_cast<uint16_t>(command[at + 8] | command[at + 9] << 8);
    at += 8 + static_cast<size_t>(length);
  }
  return status;
}

template <class Peer>
bool Associate(Peer& peer, int port) {
  Bytes answer;
  return peer.Connect(port) && peer.Send(ProposalRQ()) && peer.ReadPDU(answer) && answer[0] == 0x02;
}

// Sends RST instead of FIN when the peer closes: a peer that vanished.
inline void ResetOnClose(LoopbackPeer& peer) {
  linger abrupt{1, 0};
  ::setsockopt(peer.Handle(), SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
}

// The client side of the TLS rows: the test CA trusted, no certificate of its own.
inline std::shared_ptr<const TLSContext> ClientTLS() {
  static std::shared_ptr<const TLSContext> context = [] {
    TLSSettings settings;
    settings.Authorities = TestCertificates().CA;
    std::string reason;
    return TLSContext::Create(TLSContext::Client, settings, &reason);
  }();
  return context;
}

// A raw peer, plain or inside TLS (then the handshake is done in Connect):
// what a hostile peer sends travels as it would on a TLS port.
class FaultPeer {
 public:
  explicit FaultPeer(bool tls) : tls_(tls) {}
  bool Connect(int port) {
    if (!plain_.Connect(port)) return false;
    if (!tls_) return true;
    const int handle = ::dup(plain_.Handle());
    plain_.Close();
    channel_ = ClientTLS()->Wrap(handle, "127.0.0.1");
    const double deadline = Now() + BoundSeconds;
    for (;;) {
      const int done = channel_->Handshake();
      if (done == 1) return true;
      if (done != PlatformNothingWaiting || !Wait(deadline)) return false;
    }
  }
  int Handle() const { return tls_ ? (channel_ ? channel_->Handle() : -1) : plain_.Handle(); }
  // Everything, waiting as needed (bounded); false when the peer closed.
  bool Send(const Bytes& bytes) {
    if (!tls_) return plain_.Send(bytes);
    const double deadline = Now() + BoundSeconds;
    for (size_t sent = 0; sent < bytes.size();) {
      const int n = channel_->SendWaiting(bytes.data() + sent, static_cast<uint32_t>(bytes.size() - sent));
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n != PlatformNothingWaiting || !Wait(deadline)) {
        return false;
      }
    }
    return true;
  }
  // One send without waiting: the bytes taken, 0 when there is no room, -1 when the peer went.
  ssize_t TrySend(const Bytes& bytes) {
    if (!tls_) {
      const ssize_t n = ::send(plain_.Handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      return n >= 0 ? n : (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
    const int n = channel_->SendWaiting(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return n > 0 ? n : n == PlatformNothingWaiting ? 0 : -1;
  }
  bool ReadPDU(Bytes& pdu, double seconds = BoundSeconds) {
    if (!tls_) return plain_.ReadPDU(pdu, seconds);
    const double deadline = Now() + seconds;
    Bytes header, body;
    if (!ReadExactly(6, header, deadline)) return false;
    if (!ReadExactly(PduLength(header), body, deadline)) return false;
    pdu = header + body;
    return true;
  }
  // Everything until the other end closes (true) or seconds pass (false).
  bool ReadUntilClosed(Bytes& received, double seconds = BoundSeconds) {
    if (!tls_) return plain_.ReadUntilClosed(received, seconds);
    const double deadline = Now() + seconds;
    uint8_t block[16384];
    for (;;) {
      const int n = channel_->ReceiveWaiting(block, sizeof block);
      if (n > 0) {
        received.insert(received.end(), block, block + n);
      } else if (n == 0 || n == -1) {
        return true;  // closed (or reset)
      } else if (!Wait(deadline)) {
        return false;
      }
    }
  }
  // The end of what this peer sends: a FIN, or TLS's close_notify and a FIN.
  void ShutdownWrite() {
    if (tls_ && channel_) channel_->Finish();
    ::shutdown(Handle(), SHUT_WR);
  }
  // True when nothing arrives within seconds.
  bool Quiet(double seconds) {
    pollfd entry{Handle(), POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(seconds * 1000)) == 0;
  }

 private:
  bool ReadExactly(size_t count, Bytes& out, double deadline) {
    out.clear();
    uint8_t block[16384];
    while (out.size() < count) {
      const size_t want = std::min(count - out.size(), sizeof block);
      const int n = channel_->ReceiveWaiting(block, static_cast<uint32_t>(want));
      if (n > 0) {
        out.insert(out.end(), block, block + n);
      } else if (n != PlatformNothingWaiting || !Wait(deadline)) {
        return false;
      }
    }
    return true;
  }
  bool Wait(double deadline) {
    const double left = deadline - Now();
    if (left <= 0) return false;
    pollfd entry{channel_->Handle(), static_cast<short>(channel_->Wants() == PlatformWantWrite ? POLLOUT : POLLIN), 0};
    return ::poll(&entry, 1, static_cast<int>(left * 1000) + 1) >= 0;
  }
  bool tls_;
  LoopbackPeer plain_;
  std::unique_ptr<ByteChannel> channel_;
};

// One case of the robustness table on a connection of its own (inside TLS
// when tls): true when the program closed it within the bound. Every PDU
// type it sent back must be one of allowed.
inline bool HostileCaseEnds(const robust::HostileCase& hostile, int port, bool tls, const std::set<int>& allowed) {
  FaultPeer peer(tls);
  if (!peer.Connect(port)) {
    ADD_FAILURE() << "no connection";
    return false;
  }
  if (hostile.AssociateFirst) {
    Bytes answer;
    const bool accepted = peer.Send(robust::EchoAssociateRQ()) && peer.ReadPDU(answer) && answer[0] == 0x02;
    EXPECT_TRUE(accepted) << "the proper request was not accepted";
    if (!accepted) return false;
  }
  peer.Send(hostile.Sent);
  peer.ShutdownWrite();
  Bytes received;
  const bool ended = peer.ReadUntilClosed(received, BoundSeconds);
  EXPECT_TRUE(ended) << "the connection was kept open";
  for (int type : PduTypes(received)) EXPECT_TRUE(allowed.count(type)) << "PDU type " << type;
  return ended;
}

// How the cases of the robustness table went: played, closed within the
// bound, followed by a next peer that was served.
struct HostileTally {
  int Cases = 0, Closed = 0, Served = 0;
};

// Every case of the robustness table against port (inside TLS when tls),
// each followed by nextServed(); stops when running() says the program
// under test has ended, which fails the test.
template <class Running, class NextServed>
HostileTally PlayHostileCases(int port, bool tls, const std::set<int>& allowed, Running running,
                              NextServed nextServed) {
  HostileTally tally;
  for (const robust::HostileCase& hostile : robust::HostileCases()) {
    SCOPED_TRACE(hostile.Name);
    ++tally.Cases;
    const bool ended = HostileCaseEnds(hostile, port, tls, allowed);
    if (!running()) {
      ADD_FAILURE() << "it ended";
      break;
    }
    const bool next = nextServed();
    EXPECT_TRUE(next) << "the next peer was not served";
    tally.Closed += ended;
    tally.Served += next;
  }
  return tally;
}

// A plain-TCP peer on a TLS port, the table's random bytes for a
// ClientHello: true when the program closed it within the bound.
inline bool PlainPeerOnTLSPortEnds(int port) {
  FaultPeer peer(false);
  if (!peer.Connect(port)) {
    ADD_FAILURE() << "no connection";
    return false;
  }
  peer.Send(Slice(robust::HostileCases().back().Sent, 0, 4096));
  peer.ShutdownWrite();
  Bytes received;
  const bool ended = peer.ReadUntilClosed(received, BoundSeconds);
  EXPECT_TRUE(ended) << "a plain peer on the TLS port was kept";
  return ended;
}

}  // namespace faults

}  // namespace dimsekit
