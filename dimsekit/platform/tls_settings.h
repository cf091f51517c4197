// TLSSettings: what one end of a TLS connection presents and what it asks
// of its peer: its certificate and key (PEM files), the certification
// authorities the peer's certificate must chain to (a PEM file or a folder
// of them), how strictly the peer is verified, the lowest protocol version
// and whether the server's certificate must name the host connected to.
// Plain data: TLSContext turns it into a context, and checks it then.
#pragma once

#include <string>

namespace dimsekit {

// How the peer's certificate is treated.
enum TLSVerify {
  TLSVerifyByRole,   // a client verifies the server (as Require); a server asks for nothing (as None)
  TLSVerifyNone,     // no certificate asked for or checked
  TLSVerifyPeer,     // a certificate the peer sends must verify; a server asks for one but goes on without
  TLSVerifyRequire,  // the peer must send a certificate that verifies
};

// Protocol versions, as numbered on the wire.
enum TLSVersion {
  TLSVersion12 = 0x0303,
  TLSVersion13 = 0x0304,
};

struct TLSSettings {
  std::string Certificate;  // PEM file: this end's certificate, then any intermediates; "" for none (a server needs one)
  std::string Key;          // PEM file of its private key, unencrypted; "" when Certificate holds it too
  std::string Authorities;  // PEM file or folder of PEM files with the trusted CA certificates; "" for the system's
  TLSVerify Verify = TLSVerifyByRole;
  int MinimumVersion = TLSVersion12;  // TLSVersion12 or TLSVersion13; 1.3 is always the highest
  bool CheckHostName = false;  // client: the server's certificate must name the host (or address) connected to
};

}  // namespace dimsekit
