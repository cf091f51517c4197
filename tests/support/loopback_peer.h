// A raw TCP end on 127.0.0.1 for tests that must control the exact bytes on
// the wire: plain POSIX sockets, independent of the toolkit's own socket
// code. It listens or connects, sends whatever bytes a test builds, reads
// exact counts, whole PDUs or everything until the other end closes, and
// can close its sending half only. Every wait is bounded by a deadline.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "tests/support/bytes.h"

namespace dimsekit {

class LoopbackPeer {
 public:
  LoopbackPeer() = default;
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;
  ~LoopbackPeer() {
    Close();
    if (listen_ >= 0) ::close(listen_);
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

  bool Accept(double seconds = 10) {
    if (!WaitReadable(listen_, seconds)) return false;
    data_ = ::accept(listen_, nullptr, nullptr);
    return data_ >= 0;
  }

  // Connects within seconds; a refusal is tried again, so a server that is
  // still starting is waited for.
  bool Connect(int port, double seconds = 10) {
    Close();
    auto deadline = Now() + seconds;
    while (Now() < deadline) {
      data_ = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address = Loopback(port);
      if (::connect(data_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        int one = 1;
        ::setsockopt(data_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return true;
      }
      Close();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Sends everything it can; an end that already closed may refuse the rest.
  bool Send(const Bytes& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(data_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // Exactly count bytes into out (replaced), within seconds.
  bool ReadExactly(size_t count, Bytes& out, double seconds = 15) {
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
  bool ReadPDU(Bytes& pdu, double seconds = 15) {
    auto deadline = Now() + seconds;
    Bytes header, body;
    if (!ReadExactly(6, header, seconds)) return false;
    uint32_t length =
        (uint32_t(header[2]) << 24) | (uint32_t(header[3]) << 16) | (uint32_t(header[4]) << 8) | header[5];
    if (!ReadExactly(length, body, deadline - Now())) return false;
    pdu = header + body;
    return true;
  }

  // Everything received (appended to received) until the other end closes
  // (true) or seconds pass (false).
  bool ReadUntilClosed(Bytes& received, double seconds = 15) {
    auto deadline = Now() + seconds;
    uint8_t block[65536];
    for (;;) {
      double left = deadline - Now();
      if (left <= 0 || !WaitReadable(data_, left)) return false;
      ssize_t n = ::recv(data_, block, sizeof block, 0);
      if (n <= 0) return true;  // closed (or reset)
      received.insert(received.end(), block, block + n);
    }
  }

  // True when the other end closed the connection (and sent nothing more)
  // before the deadline.
  bool WaitClosed(double seconds = 10) {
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

  // The connection's socket (-1 when none), for socket options a test sets.
  int Handle() const { return data_; }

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

}  // namespace dimsekit
