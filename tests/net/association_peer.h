// A scripted loopback peer for association tests: a plain POSIX TCP end on
// 127.0.0.1, independent of the toolkit's own socket code, that sends exact
// bytes and reads exact bytes, every wait bounded by a deadline. Also byte
// builders for hand-made PDUs and a recorder for library error reports.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dimsekit/model/error_report.h>

namespace dimsekit {

typedef std::vector<uint8_t> Bytes;

// "04 00 0a" -> {0x04, 0x00, 0x0a}; blanks are ignored.
inline Bytes HexBytes(const char* hex) {
  Bytes out;
  int high = -1;
  for (const char* c = hex; *c; ++c) {
    int v;
    if (*c >= '0' && *c <= '9') v = *c - '0';
    else if (*c >= 'a' && *c <= 'f') v = *c - 'a' + 10;
    else if (*c >= 'A' && *c <= 'F') v = *c - 'A' + 10;
    else continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline std::string Hex(const Bytes& bytes) {
  std::string out;
  char piece[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(piece, sizeof piece, i ? " %02x" : "%02x", bytes[i]);
    out += piece;
  }
  return out;
}

inline void Put8(Bytes& out, uint8_t v) { out.push_back(v); }
inline void Put16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
inline void Put32(Bytes& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v >> 16));
  Put16(out, static_cast<uint16_t>(v));
}
inline void PutText(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }
inline void PutBytes(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
// A 16-character AE title field, space padded.
inline void PutTitle(Bytes& out, const std::string& title) {
  std::string field = title.substr(0, 16);
  field.resize(16, ' ');
  PutText(out, field);
}
inline void PutUIDItem(Bytes& out, uint8_t type, const std::string& text) {
  Put8(out, type);
  Put8(out, 0);
  Put16(out, static_cast<uint16_t>(text.size()));
  PutText(out, text);
}

const char* const TestApplicationContext = "1.2.840.10008.3.1.1.1";
const char* const TestImplicitLE = "1.2.840.10008.1.2";
const char* const TestExplicitLE = "1.2.840.10008.1.2.1";
const char* const TestVerification = "1.2.840.10008.1.1";
const char* const TestCTImageStorage = "1.2.840.10008.5.1.4.1.1.2";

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

// User information with maximum length 16384 and an implementation class UID.
inline Bytes UserInformationBytes() {
  Bytes sub;
  Put8(sub, 0x51); Put8(sub, 0); Put16(sub, 4); Put32(sub, 16384);
  PutUIDItem(sub, 0x52, "1.2.3.4");
  Bytes item;
  Put8(item, 0x50); Put8(item, 0); Put16(item, static_cast<uint16_t>(sub.size()));
  PutBytes(item, sub);
  return item;
}

inline Bytes AssociatePDUBytes(uint8_t type, const std::string& called, const std::string& calling,
                               const Bytes& contextItems, const std::string& applicationContext) {
  Bytes body;
  Put16(body, 1);  // protocol version
  Put16(body, 0);
  PutTitle(body, called);
  PutTitle(body, calling);
  body.insert(body.end(), 32, 0);
  PutUIDItem(body, 0x10, applicationContext);
  PutBytes(body, contextItems);
  PutBytes(body, UserInformationBytes());
  Bytes pdu;
  Put8(pdu, type);
  Put8(pdu, 0);
  Put32(pdu, static_cast<uint32_t>(body.size()));
  PutBytes(pdu, body);
  return pdu;
}

inline Bytes AssociateRQBytes(const std::string& called, const std::string& calling,
                              const std::vector<ProposedContextBytes>& contexts,
                              const std::string& applicationContext = TestApplicationContext) {
  Bytes items;
  for (const ProposedContextBytes& c : contexts) {
    Bytes sub;
    PutUIDItem(sub, 0x30, c.Abstract);
    for (const std::string& t : c.Transfers) PutUIDItem(sub, 0x40, t);
    Put8(items, 0x20); Put8(items, 0); Put16(items, static_cast<uint16_t>(sub.size() + 4));
    Put8(items, c.ID); Put8(items, 0); Put8(items, 0); Put8(items, 0);
    PutBytes(items, sub);
  }
  return AssociatePDUBytes(0x01, called, calling, items, applicationContext);
}

inline Bytes AssociateACBytes(const std::vector<AnsweredContextBytes>& contexts) {
  Bytes items;
  for (const AnsweredContextBytes& c : contexts) {
    Bytes sub;
    PutUIDItem(sub, 0x40, c.Transfer);
    Put8(items, 0x21); Put8(items, 0); Put16(items, static_cast<uint16_t>(sub.size() + 4));
    Put8(items, c.ID); Put8(items, 0); Put8(items, c.Result); Put8(items, 0);
    PutBytes(items, sub);
  }
  return AssociatePDUBytes(0x02, "ACCEPTOR", "REQUESTER", items, TestApplicationContext);
}

// One P-DATA-TF PDU holding the given PDVs: each {context ID, control header, fragment}.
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
    PutBytes(body, p.Fragment);
  }
  Bytes pdu;
  Put8(pdu, 0x04);
  Put8(pdu, 0);
  Put32(pdu, static_cast<uint32_t>(body.size()));
  PutBytes(pdu, body);
  return pdu;
}

// The IDs and abstract syntaxes of the 20H items of a received A-ASSOCIATE-RQ.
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

class LoopbackPeer {
 public:
  LoopbackPeer() = default;
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;
  ~LoopbackPeer() {
    Close();
    if (listen_ > 0) ::close(listen_);
  }

  // Listens on an ephemeral port of 127.0.0.1; returns the port, 0 on failure.
  int Listen() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listen_ < 0) return 0;
    sockaddr_in address = Loopback(0);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
    if (::listen(listen_, 5) != 0) return 0;
    socklen_t size = sizeof address;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
  }
  // The listening handle, to hand to an acceptor under test; the peer keeps
  // ownership and closes it.
  int ListenHandle() const { return listen_; }

  bool Accept(double seconds = 5) {
    if (!WaitReadable(listen_, seconds)) return false;
    data_ = ::accept(listen_, nullptr, nullptr);
    return data_ >= 0;
  }

  bool Connect(int port, double seconds = 5) {
    auto deadline = Now() + seconds;
    while (Now() < deadline) {
      data_ = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address = Loopback(port);
      if (::connect(data_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        int one = 1;
        ::setsockopt(data_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return true;
      }
      ::close(data_);
      data_ = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  bool Send(const Bytes& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(data_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  bool ReadExactly(size_t count, Bytes& out, double seconds = 5) {
    out.clear();
    auto deadline = Now() + seconds;
    uint8_t block[4096];
    while (out.size() < count) {
      double left = deadline - Now();
      if (left <= 0 || !WaitReadable(data_, left)) return false;
      size_t want = count - out.size();
      ssize_t n = ::recv(data_, block, want < sizeof block ? want : sizeof block, 0);
      if (n <= 0) return false;
      out.insert(out.end(), block, block + n);
    }
    return true;
  }

  // One whole PDU: the 6-byte header and as many bytes as its length says.
  bool ReadPDU(Bytes& pdu, double seconds = 5) {
    Bytes header, body;
    if (!ReadExactly(6, header, seconds)) return false;
    uint32_t length = (header[2] << 24) | (header[3] << 16) | (header[4] << 8) | header[5];
    if (!ReadExactly(length, body, seconds)) return false;
    pdu = header;
    PutBytes(pdu, body);
    return true;
  }

  // True when the other end closed the connection (and sent nothing more)
  // before the deadline.
  bool WaitClosed(double seconds = 5) {
    if (!WaitReadable(data_, seconds)) return false;
    uint8_t byte;
    return ::recv(data_, &byte, 1, 0) <= 0;
  }

  // Ends the sending direction only: the other end reads the end of the
  // stream, and whatever it still sends can be read here.
  void ShutdownWrite() {
    if (data_ >= 0) ::shutdown(data_, SHUT_WR);
  }

  // True when nothing arrives within seconds (and the connection is open).
  bool Quiet(double seconds) { return !WaitReadable(data_, seconds); }

  void Close() {
    if (data_ >= 0) ::close(data_);
    data_ = -1;
  }

 private:
  static double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  static sockaddr_in Loopback(int port) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }
  static bool WaitReadable(int handle, double seconds) {
    if (handle < 0) return false;
    pollfd entry{handle, POLLIN, 0};
    int ms = static_cast<int>(seconds * 1000);
    return ::poll(&entry, 1, ms < 0 ? 0 : ms) > 0;
  }

  int listen_ = -1;
  int data_ = -1;
};

// Collects library reports ("level: text") while installed; thread-safe,
// because acceptors under test run on threads of their own.
class ReportRecorder {
 public:
  ReportRecorder() {
    Lock lock(Mutex());
    Lines().clear();
    previous_ = SetErrorHandler(&ReportRecorder::Record);
  }
  ~ReportRecorder() { SetErrorHandler(previous_); }
  std::vector<std::string> Reports() {
    Lock lock(Mutex());
    return Lines();
  }
  // The negotiation refusals (level 4) alone, without the link reports.
  std::vector<std::string> Refusals() {
    std::vector<std::string> out;
    for (const std::string& l : Reports())
      if (l.compare(0, 3, "4: ") == 0) out.push_back(l);
    return out;
  }
  bool Has(const std::string& line) {
    for (const std::string& l : Reports())
      if (l == line) return true;
    return false;
  }

 private:
  typedef std::lock_guard<std::mutex> Lock;
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Record(int level, const char* format, int value) {
    char text[512];
    std::snprintf(text, sizeof text, format, value);
    Lock lock(Mutex());
    Lines().push_back(std::to_string(level) + ": " + text);
  }
  ErrorHandler previous_;
};

}  // namespace dimsekit
