// TLSContext over OpenSSL: the profile, the certificate and key, the
// trusted authorities and the verification asked for, set once on an
// SSL_CTX that every channel of the context shares.
#include <dimsekit/platform/tls_context.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <dimsekit/platform/file_system.h>
#include <dimsekit/platform/tls_channel.h>
#include <dimsekit/platform/tls_failure.h>
#include <dimsekit/platform/tls_profile.h>

namespace dimsekit {

namespace {

// The profile's suites of one version, joined as OpenSSL lists them.
std::string SuitesOf(int version) {
  std::string list;
  for (const TLSCipherSuite& suite : TLSProfileSuites) {
    if (suite.Version != version) continue;
    if (!list.empty()) list += ':';
    list += suite.OpenSSLName;
  }
  return list;
}

// "" when path can be opened for reading, else why not.
std::string Unreadable(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return "cannot read " + path + ": " + PlatformErrorText(errno);
  std::fclose(file);
  return "";
}

// A dotted or colon address, as the certificate check takes one.
bool IsAddress(const std::string& host) {
  ASN1_OCTET_STRING* address = a2i_IPADDRESS(host.c_str());
  ERR_clear_error();
  if (!address) return false;
  ASN1_OCTET_STRING_free(address);
  return true;
}

// A key is never asked for on the terminal: an encrypted one fails to load.
int NoPassword(char*, int, int, void*) { return 0; }

// Loads every certificate of the PEM files in folder (not its subfolders)
// into store. The number loaded; files that hold none are passed over.
int LoadFolder(X509_STORE* store, const std::string& folder, std::string* reason) {
  std::error_code failure;
  std::filesystem::directory_iterator entries(folder, failure);
  if (failure) {
    *reason = "cannot read folder " + folder + ": " + failure.message();
    return 0;
  }
  int loaded = 0;
  for (const auto& entry : entries) {
    std::error_code ignored;
    if (!entry.is_regular_file(ignored)) continue;
    ERR_clear_error();
    if (X509_STORE_load_file(store, entry.path().c_str()) == 1) ++loaded;
  }
  ERR_clear_error();
  if (loaded == 0) *reason = "no CA certificate in folder " + folder;
  return loaded;
}

// The trusted authorities: a file, a folder, or the system's when none is named.
bool LoadAuthorities(SSL_CTX* context, const std::string& authorities, std::string* reason) {
  if (authorities.empty()) {
    // A system without a store of its own simply trusts nobody.
    SSL_CTX_set_default_verify_paths(context);
    ERR_clear_error();
    return true;
  }
  std::error_code failure;
  if (std::filesystem::is_directory(authorities, failure)) {
    return LoadFolder(SSL_CTX_get_cert_store(context), authorities, reason) > 0;
  }
  *reason = Unreadable(authorities);
  if (!reason->empty()) return false;
  ERR_clear_error();
  if (SSL_CTX_load_verify_file(context, authorities.c_str()) != 1) {
    *reason = "no CA certificate in " + authorities + ": " + TLSLibraryReason();
    return false;
  }
  return true;
}

// A certificate's extensions are decoded on its first use and kept in it.
// The context's own certificates and authorities are shared by every
// handshake, so theirs are decoded here, before any thread shakes hands:
// the handshakes then only read them.
void DecodeSharedExtensions(SSL_CTX* context) {
  if (X509* own = SSL_CTX_get0_certificate(context)) X509_check_purpose(own, -1, 0);
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(context));
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i)
    if (X509* authority = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i))) X509_check_purpose(authority, -1, 0);
  ERR_clear_error();
}

bool LoadOwnCertificate(SSL_CTX* context, const TLSSettings& settings, std::string* reason) {
  const std::string& key = settings.Key.empty() ? settings.Certificate : settings.Key;
  *reason = Unreadable(settings.Certificate);
  if (reason->empty()) *reason = Unreadable(key);
  if (!reason->empty()) return false;
  ERR_clear_error();
  if (SSL_CTX_use_certificate_chain_file(context, settings.Certificate.c_str()) != 1) {
    *reason = "no certificate in " + settings.Certificate + ": " + TLSLibraryReason();
    return false;
  }
  if (SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH) {
      ERR_clear_error();
      *reason = "the key in " + key + " does not belong to the certificate in " + settings.Certificate;
      return false;
    }
    *reason = "no usable private key in " + key + " (an encrypted key cannot be used): " + TLSLibraryReason();
    return false;
  }
  if (SSL_CTX_check_private_key(context) != 1) {
    ERR_clear_error();
    *reason = "the key in " + key + " does not belong to the certificate in " + settings.Certificate;
    return false;
  }
  return true;
}

int VerifyMode(TLSContext::Role role, TLSVerify verify) {
  if (role == TLSContext::Client) return verify == TLSVerifyNone ? SSL_VERIFY_NONE : SSL_VERIFY_PEER;
  switch (verify) {
    case TLSVerifyPeer:
      return SSL_VERIFY_PEER;
    case TLSVerifyRequire:
      return SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
    default:
      return SSL_VERIFY_NONE;
  }
}

bool SetProfile(SSL_CTX* context, int minimumVersion, std::string* reason) {
  if (minimumVersion != TLSVersion12 && minimumVersion != TLSVersion13) {
    *reason = "the lowest TLS version must be 1.2 or 1.3";
    return false;
  }
  SSL_CTX_set_security_level(context, TLSSecurityLevel);
  SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE |
                                   SSL_OP_NO_TICKET | SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Partial writes: a send takes what fits, as a socket does. Idle
  // connections keep no record buffers.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_num_tickets(context, 0);
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_dh_auto(context, 1);
  if (SSL_CTX_set_min_proto_version(context, minimumVersion) != 1 ||
      SSL_CTX_set_max_proto_version(context, TLSHighestVersion) != 1 ||
      SSL_CTX_set_cipher_list(context, SuitesOf(TLSVersion12).c_str()) != 1 ||
      SSL_CTX_set_ciphersuites(context, SuitesOf(TLSVersion13).c_str()) != 1) {
    *reason = "the TLS library does not offer the profile: " + TLSLibraryReason();
    return false;
  }
  SSL_CTX_set_default_passwd_cb(context, NoPassword);
  return true;
}

}  // namespace

TLSContext::TLSContext(Role role, ssl_ctx_st* context, bool checkHost)
    : role_(role), context_(context), checkHost_(checkHost) {}

TLSContext::~TLSContext() { SSL_CTX_free(context_); }

std::shared_ptr<const TLSContext> TLSContext::Create(Role role, const TLSSettings& settings, std::string* reason) {
  std::string why;
  if (!reason) reason = &why;
  reason->clear();
  if (role == Server && settings.Certificate.empty()) {
    *reason = "a TLS server needs a certificate and its key";
    return nullptr;
  }
  ERR_clear_error();
  SSL_CTX* context = SSL_CTX_new(role == Client ? TLS_client_method() : TLS_server_method());
  if (!context) {
    *reason = "no TLS context: " + TLSLibraryReason();
    return nullptr;
  }
  std::shared_ptr<TLSContext> made(new TLSContext(role, context, settings.CheckHostName));
  if (!SetProfile(context, settings.MinimumVersion, reason)) return nullptr;
  if (!settings.Certificate.empty() && !LoadOwnCertificate(context, settings, reason)) return nullptr;
  const int mode = VerifyMode(role, settings.Verify);
  // Authorities named are always loaded, so that a wrong path is found at
  // once even while nothing is verified.
  if ((mode != SSL_VERIFY_NONE || !settings.Authorities.empty()) &&
      !LoadAuthorities(context, settings.Authorities, reason))
    return nullptr;
  SSL_CTX_set_verify(context, mode, nullptr);
  DecodeSharedExtensions(context);
  ERR_clear_error();
  return made;
}

std::unique_ptr<ByteChannel> TLSContext::Wrap(int handle, const std::string& host) const {
  ERR_clear_error();
  SSL* session = SSL_new(context_);
  if (!session) {
    PlatformCloseSocket(handle);
    return nullptr;
  }
  if (role_ == Client) {
    SSL_set_connect_state(session);
    if (!host.empty() && !IsAddress(host)) SSL_set_tlsext_host_name(session, host.c_str());
    if (checkHost_ && !host.empty()) {
      if (IsAddress(host))
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session), host.c_str());
      else
        SSL_set1_host(session, host.c_str());
    }
  } else {
    SSL_set_accept_state(session);
  }
  ERR_clear_error();
  return std::make_unique<TLSChannel>(handle, session, role_ == Server, host);
}

}  // namespace dimsekit
