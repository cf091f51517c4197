// TLSChannel: a ByteChannel whose bytes travel inside a TLS session. The
// session reads and writes the socket through the socket wrappers, never
// waiting and never raising SIGPIPE, so the channel keeps ByteChannel's
// promise that no call waits. TLSContext::Wrap makes these; nothing else
// needs to name the class.
#pragma once

#include <cstdint>
#include <string>

#include <dimsekit/platform/byte_channel.h>

struct ssl_st;

namespace dimsekit {

class TLSChannel : public ByteChannel {
 public:
  // Takes handle and session (connect or accept state already set); the
  // session reads and writes handle from now on.
  TLSChannel(int handle, ssl_st* session, bool server, const std::string& host);
  ~TLSChannel() override;

  int Handshake() override;
  int SendWaiting(const void* data, uint32_t count) override;
  int ReceiveWaiting(void* data, uint32_t max) override;
  int Readable() override;
  void Finish() override;
  int Secure() const override { return 1; }
  std::string Protection() const override;
  std::string FailureReason() const override { return reason_; }

  // Called as the server's certificate request arrives (client only).
  void NoteCertificateRequest() { certificateAsked_ = true; }

  // What the session's socket reads and writes left behind; the TLS
  // library's hooks keep it up to date.
  struct SocketState {
    int Handle = 0;
    int LastError = 0;  // errno of the last failed receive or send
    int AtEnd = 0;      // the peer closed its side
    uint64_t Received = 0;  // bytes the peer sent so far
  };

 private:
  // The result of a session call that returned result: PlatformNothingWaiting
  // (with wants_ set), 0 for the peer's end, or -1 with reason_ set.
  int Outcome(int result);
  // The reason of an alert the peer sent before the connection failed, or "".
  std::string AlertBehind();

  ssl_st* session_;
  bool server_;
  std::string host_;
  SocketState socket_;
  bool certificateAsked_ = false;  // the server asked this client for a certificate
  uint64_t dataReceived_ = 0;      // application bytes received so far
  bool broken_ = false;  // a fatal failure: nothing more may go out, not even a close_notify
  int deferred_ = 1;     // an end (0) or failure (-1) that Readable found, for the next receive
  std::string reason_;
};

}  // namespace dimsekit
