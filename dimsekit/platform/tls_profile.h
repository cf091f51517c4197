// The TLS profile every TLSContext holds to: the non-downgrading profile of
// BCP 195 (DICOM's secure transport connection profile for it). TLS 1.2 and
// 1.3 only, never lower, and only cipher suites with an ephemeral key
// exchange (forward secrecy) and an AEAD cipher; no compression and no
// renegotiation, keys of at least 112-bit strength (RSA 2048, P-256).
//   TLS 1.2 ClientHello cipher_suites   [c0 2b][c0 2f][c0 2c][c0 30][00 9e][00 9f][cc a9][cc a8][cc aa]
//   TLS 1.3 ClientHello cipher_suites   [13 01][13 02][13 03]
#pragma once

#include <dimsekit/platform/tls_settings.h>

namespace dimsekit {

struct TLSCipherSuite {
  const char* StandardName;  // as the registry names it, and as Protection() shows it
  const char* OpenSSLName;   // as the TLS library names it
  int Version;               // TLSVersion12: a TLS 1.2 suite; TLSVersion13: a TLS 1.3 suite
};

// In the order of preference; the server's order wins.
const TLSCipherSuite TLSProfileSuites[] = {
    {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256", TLSVersion12},
    {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256", TLSVersion12},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384", TLSVersion12},
    {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384", TLSVersion12},
    {"TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", "DHE-RSA-AES128-GCM-SHA256", TLSVersion12},
    {"TLS_DHE_RSA_WITH_AES_256_GCM_SHA384", "DHE-RSA-AES256-GCM-SHA384", TLSVersion12},
    // ChaCha20-Poly1305 last: the profile allows it, and it serves peers
    // without AES in hardware.
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305", TLSVersion12},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305", TLSVersion12},
    {"TLS_DHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "DHE-RSA-CHACHA20-POLY1305", TLSVersion12},
    {"TLS_AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256", TLSVersion13},
    {"TLS_AES_256_GCM_SHA384", "TLS_AES_256_GCM_SHA384", TLSVersion13},
    {"TLS_CHACHA20_POLY1305_SHA256", "TLS_CHACHA20_POLY1305_SHA256", TLSVersion13},
};

const int TLSLowestVersion = TLSVersion12;
const int TLSHighestVersion = TLSVersion13;
const int TLSSecurityLevel = 2;  // the TLS library's level for 112-bit keys and no SHA-1 signatures

}  // namespace dimsekit
