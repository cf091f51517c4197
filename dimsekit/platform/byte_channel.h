// ByteChannel: how the bytes of one connected stream socket travel, as they
// are (plain TCP, this class) or inside a TLS session (a TLSContext makes
// those). It is chosen when a connection is made or taken and travels with
// it when it is handed on, so a TLS session never loses its socket, nor a
// socket its session. The channel owns the socket's handle and closes it.
//
// No call waits: each does what it can at once and otherwise answers
// PlatformNothingWaiting, after which the caller waits on Handle() for what
// Wants() names and calls again. So one thread can drive many channels, and
// time-outs stay with the caller. It is not a socket: it neither connects,
// listens nor accepts.
#pragma once

#include <cstdint>
#include <string>

#include <dimsekit/platform/socket_posix.h>

namespace dimsekit {

class ByteChannel {
 public:
  // A plain channel over a connected stream socket, which it owns from now on.
  explicit ByteChannel(int handle);
  ByteChannel(const ByteChannel&) = delete;
  ByteChannel& operator=(const ByteChannel&) = delete;
  // Closes the handle unless it was released (without a TLS close_notify:
  // Finish sends that).
  virtual ~ByteChannel();

  int Handle() const { return handle_; }
  // Hands the handle to the caller, unclosed; the channel is spent.
  int ReleaseHandle();

  // Opens the channel (the TLS handshake): 1 open, PlatformNothingWaiting
  // (wait, then call again), -1 failed. A plain channel is open at once. The
  // first receive or send opens the channel too, so calling this is needed
  // only to learn early that the peer is not acceptable.
  virtual int Handshake();
  // One send: the bytes taken (1..count), PlatformNothingWaiting, or -1 on
  // failure. Never raises SIGPIPE.
  virtual int SendWaiting(const void* data, uint32_t count);
  // One receive: the bytes (1..max), 0 when the peer closed the connection
  // (or ended its TLS), PlatformNothingWaiting, or -1 on failure.
  virtual int ReceiveWaiting(void* data, uint32_t max);
  // 1 when a receive would return at once with bytes, the end or a failure;
  // 0 when it would have nothing yet (TLS records not yet whole, or records
  // that carry no data, do not count).
  virtual int Readable();
  // After PlatformNothingWaiting: what to wait for on Handle() before the
  // same call is tried again, PlatformWantRead or PlatformWantWrite.
  virtual int Wants() const { return wants_; }
  // Says goodbye on the channel without waiting (a TLS close_notify, when
  // the session is open and intact); nothing for plain TCP.
  virtual void Finish() {}

  // 1 for a TLS channel.
  virtual int Secure() const { return 0; }
  // The protocol version and cipher suite in use ("TLSv1.3
  // TLS_AES_128_GCM_SHA256") once TLS is open; "" otherwise.
  virtual std::string Protection() const { return ""; }
  // Why the last call failed, as one short line; "" when it did not fail.
  virtual std::string FailureReason() const;

 protected:
  int handle_;
  int wants_ = PlatformWantRead;
  int lastError_ = 0;  // errno of the last failure of a plain call
};

}  // namespace dimsekit
