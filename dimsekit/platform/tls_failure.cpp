// The tables from the TLS library's reasons and verification results to
// what they mean here. "%p" in a text stands for the peer ("server" or
// "client"), "%h" for the host a client connected to.
#include <dimsekit/platform/tls_failure.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <dimsekit/platform/file_system.h>

namespace dimsekit {

namespace {

// Reason numbers repeat from one OpenSSL library to another, so a row means something only for an
// error of ERR_LIB_SSL; TLSFailureText checks the library before it searches these rows.
struct ReasonRow {
  int Reason;  // SSL_R_ value of the TLS library's own errors
  // Written without the "TLS: " prefix, which Fill puts in front.
  const char* Text;
};

// What the peer's bytes or alerts told this end.
const ReasonRow ReasonTexts[] = {
    // Not TLS at all: a plain DICOM peer sends a PDU where a record belongs.
    {SSL_R_WRONG_VERSION_NUMBER, "the %p does not speak TLS"},
    {SSL_R_UNKNOWN_PROTOCOL, "the %p does not speak TLS"},
    {SSL_R_PACKET_LENGTH_TOO_LONG, "the %p does not speak TLS"},
    {SSL_R_RECORD_LENGTH_MISMATCH, "the %p does not speak TLS"},
    {SSL_R_HTTP_REQUEST, "the %p does not speak TLS"},
    {SSL_R_HTTPS_PROXY_REQUEST, "the %p does not speak TLS"},
    // No common ground.
    {SSL_R_UNSUPPORTED_PROTOCOL, "no TLS version in common with the %p (1.2 and 1.3 only)"},
    {SSL_R_TLSV1_ALERT_PROTOCOL_VERSION, "no TLS version in common with the %p (1.2 and 1.3 only)"},
    {SSL_R_NO_PROTOCOLS_AVAILABLE, "no TLS version in common with the %p (1.2 and 1.3 only)"},
    {SSL_R_VERSION_TOO_LOW, "no TLS version in common with the %p (1.2 and 1.3 only)"},
    {SSL_R_NO_SHARED_CIPHER, "no cipher suite in common with the %p"},
    {SSL_R_NO_SHARED_GROUPS, "no key exchange group in common with the %p"},
    {SSL_R_NO_SUITABLE_SIGNATURE_ALGORITHM, "no signature algorithm in common with the %p"},
    {SSL_R_TLSV1_ALERT_INSUFFICIENT_SECURITY, "the %p asks for stronger security than this end offers"},
    {SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE, "the %p refused the handshake (no common cipher suite, or a certificate it needs)"},
    // Certificates: this end's, as the peer judged it.
    {SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE, "the %p sent no certificate"},
    {SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED, "the %p requires a certificate from this end"},
    {SSL_R_TLSV1_ALERT_UNKNOWN_CA, "the %p does not trust this end's certificate (unknown CA)"},
    {SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED, "the %p refused this end's certificate as expired"},
    {SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED, "the %p refused this end's certificate as revoked"},
    {SSL_R_SSLV3_ALERT_BAD_CERTIFICATE, "the %p refused this end's certificate"},
    {SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN, "the %p refused this end's certificate"},
    {SSL_R_TLSV1_ALERT_ACCESS_DENIED, "the %p denied access"},
    {SSL_R_TLSV1_UNRECOGNIZED_NAME, "the %p does not answer to host %h"},
    // The end of the connection.
    {SSL_R_UNEXPECTED_EOF_WHILE_READING, "the %p closed the connection during the TLS handshake"},
};

// Kept apart from ReasonRow because these codes come from the session's verification result, not
// from the error queue. A result without a row still gets a text, in the library's own words.
struct VerifyRow {
  long Result;  // X509_V_ERR_ value
  const char* Text;
};

// Why the peer's certificate did not verify here.
const VerifyRow VerifyTexts[] = {
    {X509_V_ERR_CERT_HAS_EXPIRED, "the %p's certificate has expired"},
    {X509_V_ERR_CERT_NOT_YET_VALID, "the %p's certificate is not valid yet"},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, "the %p's certificate is not signed by a trusted CA"},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, "the %p's certificate is not signed by a trusted CA"},
    {X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, "the %p's certificate is not signed by a trusted CA"},
    {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, "the %p's certificate is self-signed and not trusted"},
    {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, "the %p's certificate is not signed by a trusted CA"},
    {X509_V_ERR_CERT_SIGNATURE_FAILURE, "the %p's certificate carries a signature that does not verify"},
    {X509_V_ERR_HOSTNAME_MISMATCH, "the %p's certificate does not name host %h"},
    {X509_V_ERR_IP_ADDRESS_MISMATCH, "the %p's certificate does not name address %h"},
    {X509_V_ERR_INVALID_PURPOSE, "the %p's certificate is not meant for a TLS %p"},
    {X509_V_ERR_CERT_REVOKED, "the %p's certificate is revoked"},
    {X509_V_ERR_EE_KEY_TOO_SMALL, "the %p's certificate has a key too weak for the profile"},
    {X509_V_ERR_CA_MD_TOO_WEAK, "the %p's certificate is signed with a digest too weak for the profile"},
};

// Expands a table text in one pass. With server false and host "pacs", "the %p does not answer to
// host %h" becomes "TLS: the server does not answer to host pacs". A '%' before any other
// character is copied as it stands, and an inserted host is not scanned again.
std::string Fill(const char* text, bool server, const std::string& host) {
  std::string out = "TLS: ";
  for (const char* at = text; *at; ++at) {
    // server tells which end this is, so the peer is the opposite one. The extra step skips the
    // letter after '%'; the loop's own step then moves on.
    if (at[0] == '%' && at[1] == 'p') {
      out += server ? "client" : "server";
      ++at;
    } else if (at[0] == '%' && at[1] == 'h') {
      out += host.empty() ? "(none)" : host;
      ++at;
    } else {
      out += *at;
    }
  }
  return out;
}

// A system error carries an errno as its reason, and the library has no reason string for it, so
// the platform words it instead.
std::string TextOf(unsigned long error) {
  if (ERR_GET_LIB(error) == ERR_LIB_SYS) return PlatformErrorText(ERR_GET_REASON(error));
  const char* text = ERR_reason_error_string(error);
  return text ? text : "unknown failure";
}

}  // namespace

// Takes the oldest SSL error that a table explains; failing that, the oldest error of any library
// in its own words. It has to run on the thread whose call failed, before another library call
// disturbs that thread's queue.
std::string TLSFailureText(ssl_st* session, bool server, const std::string& host) {
  unsigned long first = 0;
  std::string found;
  // Runs on after a text is found, since ERR_get_error removes one entry at a time and the queue
  // must end up empty for the next call.
  for (unsigned long error = ERR_get_error(); error != 0; error = ERR_get_error()) {
    if (!first) first = error;
    if (!found.empty() || ERR_GET_LIB(error) != ERR_LIB_SSL) continue;
    const int reason = ERR_GET_REASON(error);
    // This error says only that verification failed; the cause is kept in the session, so the
    // session must still exist here.
    if (reason == SSL_R_CERTIFICATE_VERIFY_FAILED) {
      const long result = SSL_get_verify_result(session);
      for (const VerifyRow& row : VerifyTexts)
        if (row.Result == result) found = Fill(row.Text, server, host);
      // The library's wording is added after Fill, so nothing in it is taken for a placeholder.
      if (found.empty())
        found = Fill("the %p's certificate does not verify: ", server, host) + X509_verify_cert_error_string(result);
      continue;
    }
    for (const ReasonRow& row : ReasonTexts)
      if (row.Reason == reason) found = Fill(row.Text, server, host);
  }
  if (!found.empty()) return found;
  // With nothing queued, all that can be told is whether the handshake was already done.
  if (!first) return Fill(SSL_is_init_finished(session) ? "the connection failed" : "the handshake failed", server, host);
  // An unlisted error reads "TLS: handshake failed: ..." before the handshake is done and "TLS:
  // ..." afterwards.
  return Fill(SSL_is_init_finished(session) ? "" : "handshake failed: ", server, host) + TextOf(first);
}

// Takes the errno as an argument and leaves the error queue alone. Fill is not used, so both
// prefixes spell out "TLS: ".
std::string TLSSocketFailureText(int error, bool handshaking) {
  return std::string(handshaking ? "TLS: the handshake failed: " : "TLS: ") + PlatformErrorText(error);
}

// Same words as the SSL_R_UNEXPECTED_EOF_WHILE_READING row, so a close reads alike whichever way
// it is noticed; change both together. The host is empty because the text has no %h.
std::string TLSClosedInHandshakeText(bool server) {
  return Fill("the %p closed the connection during the TLS handshake", server, "");
}

std::string TLSUnansweredText(bool server) {
  return Fill("the %p ended the connection without a TLS answer (not a TLS port?)", server, "");
}

// The peer is always the server here, as a client is the one asked, hence the fixed false. Both
// texts also stand in ReasonTexts, for the alerts that say the same.
std::string TLSRefusedAfterRequestText(bool sentCertificate) {
  return Fill(sentCertificate ? "the %p refused this end's certificate" : "the %p requires a certificate from this end",
              false, "");
}

// Has no "TLS: " prefix because callers put it at the end of a sentence of their own. They clear
// the queue before the call that may fail, or the oldest entry could belong to an earlier one.
std::string TLSLibraryReason() {
  // Must be read before the queue is cleared; the later entries are dropped.
  unsigned long first = ERR_get_error();
  ERR_clear_error();
  return first ? TextOf(first) : "unknown failure";
}

}  // namespace dimsekit
