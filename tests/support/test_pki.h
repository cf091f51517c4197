// Certificates for TLS tests, made at test time with the openssl program
// (no key is ever committed): a test CA, a server certificate for localhost
// and 127.0.0.1, a client certificate, an expired one, one for another host,
// and a second CA with a certificate of its own. Made once per process in a
// temporary folder that is removed when the process ends. EC P-256 keys
// keep the making quick.
#pragma once

#include <string>

namespace dimsekit {

struct TestPKI {
  struct Pair {
    std::string Certificate;  // PEM file
    std::string Key;          // PEM file, unencrypted
  };
  std::string Folder;        // holds every file below
  std::string CA;            // the test CA's certificate (PEM)
  std::string CAFolder;      // a folder holding CA (and a file that is no certificate)
  std::string OtherCA;       // a second CA nobody trusts
  Pair Server;               // CN=localhost, names localhost and 127.0.0.1, signed by CA
  Pair Client;               // CN=DIMSEKIT client, signed by CA
  Pair Expired;              // names localhost and 127.0.0.1, signed by CA, expired a day ago
  Pair Elsewhere;            // names only elsewhere.example, signed by CA
  Pair Stranger;             // names localhost and 127.0.0.1, signed by OtherCA
  Pair RSAServer;            // as Server with an RSA 2048 key, for the ECDHE-RSA and DHE-RSA suites
  std::string Error;         // why making them failed; "" when they are all there
};

// The certificates of this process, made on first use.
const TestPKI& TestCertificates();

}  // namespace dimsekit
