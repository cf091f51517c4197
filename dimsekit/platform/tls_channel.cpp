// TLSChannel over OpenSSL. The session's socket is a BIO of our own that
// receives and sends with the socket wrappers (never waiting, never raising
// SIGPIPE), so the socket stays as it is (blocking or not) and a closed
// peer only fails the call.
#include <dimsekit/platform/tls_channel.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <climits>

#include <dimsekit/platform/tls_failure.h>

namespace dimsekit {

namespace {

typedef TLSChannel::SocketState SocketState;

int Clamp(size_t count) { return count > INT_MAX ? INT_MAX : static_cast<int>(count); }

int SocketWrite(BIO* bio, const char* data, size_t count, size_t* written) {
  SocketState* state = static_cast<SocketState*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  const int sent = PlatformSendWaiting(state->Handle, data, static_cast<uint32_t>(Clamp(count)));
  if (sent > 0) {
    *written = static_cast<size_t>(sent);
    return 1;
  }
  if (sent == PlatformNothingWaiting)
    BIO_set_retry_write(bio);
  else
    state->LastError = PlatformLastError();
  return 0;
}

int SocketRead(BIO* bio, char* data, size_t count, size_t* read) {
  SocketState* state = static_cast<SocketState*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  const int received = PlatformReceiveWaiting(state->Handle, data, static_cast<uint32_t>(Clamp(count)));
  if (received > 0) {
    *read = static_cast<size_t>(received);
    state->Received += static_cast<uint64_t>(received);
    return 1;
  }
  if (received == PlatformNothingWaiting)
    BIO_set_retry_read(bio);
  else if (received == 0)
    state->AtEnd = 1;
  else
    state->LastError = PlatformLastError();
  return 0;
}

long SocketControl(BIO* bio, int command, long, void*) {
  switch (command) {
    case BIO_CTRL_FLUSH:  // every send goes straight to the socket
      return 1;
    case BIO_CTRL_EOF:  // how the session tells a closed peer from a quiet one
      return static_cast<SocketState*>(BIO_get_data(bio))->AtEnd;
    default:
      return 0;
  }
}

int SocketCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// Notes a certificate request among the handshake messages that arrive.
void WatchHandshake(int sent, int, int contentType, const void* message, size_t length, SSL*, void* channel) {
  if (sent || contentType != SSL3_RT_HANDSHAKE || length == 0) return;
  if (static_cast<const unsigned char*>(message)[0] == SSL3_MT_CERTIFICATE_REQUEST)
    static_cast<TLSChannel*>(channel)->NoteCertificateRequest();
}

// Made once, kept for the life of the process.
BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "dimsekit socket");
    if (!made) return made;
    BIO_meth_set_write_ex(made, SocketWrite);
    BIO_meth_set_read_ex(made, SocketRead);
    BIO_meth_set_ctrl(made, SocketControl);
    BIO_meth_set_create(made, SocketCreate);
    return made;
  }();
  return method;
}

}  // namespace

TLSChannel::TLSChannel(int handle, ssl_st* session, bool server, const std::string& host)
    : ByteChannel(handle), session_(session), server_(server), host_(host) {
  socket_.Handle = handle_;
  BIO_METHOD* method = SocketMethod();
  BIO* bio = method ? BIO_new(method) : nullptr;
  if (!bio) {
    broken_ = true;
    reason_ = "TLS: no memory for the session";
    return;
  }
  BIO_set_data(bio, &socket_);
  SSL_set_bio(session_, bio, bio);  // the session owns the BIO from now on
  if (!server_) {
    SSL_set_msg_callback(session_, WatchHandshake);
    SSL_set_msg_callback_arg(session_, this);
  }
}

TLSChannel::~TLSChannel() {
  SSL_free(session_);
  ERR_clear_error();
}

int TLSChannel::Outcome(int result) {
  const int error = SSL_get_error(session_, result);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
    wants_ = error == SSL_ERROR_WANT_READ ? PlatformWantRead : PlatformWantWrite;
    return PlatformNothingWaiting;
  }
  // The socket itself (no entry of the TLS library): a plain end, or a system error.
  const bool bySocket = error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0;
  int outcome = -1;
  if (error == SSL_ERROR_ZERO_RETURN || (bySocket && socket_.LastError == 0)) {
    outcome = 0;
  } else if (bySocket) {
    reason_ = socket_.Received == 0 && !SSL_is_init_finished(session_)
                  ? TLSUnansweredText(server_)
                  : TLSSocketFailureText(socket_.LastError, !SSL_is_init_finished(session_));
  } else {
    reason_ = TLSFailureText(session_, server_, host_);
  }
  ERR_clear_error();
  if (error != SSL_ERROR_ZERO_RETURN) broken_ = true;
  // A TLS 1.3 server judges the client's certificate only after the client
  // is done with its handshake; one that then hangs up without its alert
  // (some drop the alert with the connection) refused what it had asked for.
  if ((outcome == 0 || bySocket) && !server_ && certificateAsked_ && dataReceived_ == 0 &&
      SSL_is_init_finished(session_)) {
    broken_ = true;
    reason_ = TLSRefusedAfterRequestText(SSL_get_certificate(session_) != nullptr);
    return -1;
  }
  return outcome;
}

int TLSChannel::Handshake() {
  if (broken_ || deferred_ != 1) return -1;
  if (SSL_is_init_finished(session_)) return 1;
  ERR_clear_error();
  const int result = SSL_do_handshake(session_);
  if (result == 1) return 1;
  const int outcome = Outcome(result);
  if (outcome != 0) return outcome;
  broken_ = true;
  reason_ = socket_.Received == 0 ? TLSUnansweredText(server_) : TLSClosedInHandshakeText(server_);
  return -1;
}

int TLSChannel::SendWaiting(const void* data, uint32_t count) {
  if (broken_) return -1;
  size_t sent = 0;
  ERR_clear_error();
  const int result = SSL_write_ex(session_, data, count, &sent);
  if (result == 1) return static_cast<int>(sent);
  socket_.LastError = 0;
  const int outcome = Outcome(result);
  if (outcome == -1 && socket_.LastError != 0) {
    // A peer that refuses this end sends an alert and closes; a send that
    // meets the reset then hides the alert, which may still wait to be read.
    const std::string alert = AlertBehind();
    if (!alert.empty()) reason_ = alert;
  }
  if (outcome != 0) return outcome;
  broken_ = true;
  if (reason_.empty()) reason_ = TLSClosedInHandshakeText(server_);
  return -1;
}

std::string TLSChannel::AlertBehind() {
  unsigned char scratch[512];
  size_t received = 0;
  ERR_clear_error();
  const int result = SSL_read_ex(session_, scratch, sizeof scratch, &received);
  std::string alert;
  // Only an alert counts: the end of the connection is what is known already.
  if (result != 1 && SSL_get_error(session_, result) == SSL_ERROR_SSL &&
      ERR_GET_REASON(ERR_peek_error()) != SSL_R_UNEXPECTED_EOF_WHILE_READING)
    alert = TLSFailureText(session_, server_, host_);
  ERR_clear_error();
  return alert;
}

int TLSChannel::ReceiveWaiting(void* data, uint32_t max) {
  if (deferred_ != 1) return deferred_;
  if (broken_) return -1;
  size_t received = 0;
  ERR_clear_error();
  const int result = SSL_read_ex(session_, data, max, &received);
  if (result == 1) {
    dataReceived_ += received;
    return static_cast<int>(received);
  }
  const int outcome = Outcome(result);
  if (outcome == 0) deferred_ = 0;  // the end stays the end
  return outcome;
}

int TLSChannel::Readable() {
  if (broken_ || deferred_ != 1) return 1;
  if (SSL_pending(session_) > 0) return 1;
  if (!SSL_has_pending(session_) && PlatformWaitReadable(handle_, 0) <= 0) return 0;
  // Bytes have come: whether they make data, or only a partial record or
  // one that carries none, the session alone can tell.
  unsigned char byte;
  size_t seen = 0;
  ERR_clear_error();
  const int result = SSL_peek_ex(session_, &byte, 1, &seen);
  if (result == 1) return 1;
  const int outcome = Outcome(result);
  if (outcome == PlatformNothingWaiting) return 0;
  deferred_ = outcome;
  return 1;
}

void TLSChannel::Finish() {
  if (broken_ || !SSL_is_init_finished(session_)) return;
  ERR_clear_error();
  SSL_shutdown(session_);  // sends close_notify when the socket takes it; the peer's is not awaited
  ERR_clear_error();
}

std::string TLSChannel::Protection() const {
  if (!SSL_is_init_finished(session_)) return "";
  const SSL_CIPHER* cipher = SSL_get_current_cipher(session_);
  const char* name = cipher ? SSL_CIPHER_standard_name(cipher) : nullptr;
  return std::string(SSL_get_version(session_)) + " " + (name ? name : "unknown cipher");
}

}  // namespace dimsekit
