/*
 * Builds a throwaway set of certificates and keys by running the openssl program in a temporary
 * folder. The first call of TestCertificates constructs the one OwnedPKI, which makes two CAs and
 * then the certificates they sign through Maker. The first openssl failure is kept in Error and
 * stops later commands, so callers should look at Error before they use the paths. The folder is
 * deleted at normal process exit.
 */
#include "tests/support/test_pki.h"

#include <filesystem>
#include <vector>

#include "tests/support/process.h"

namespace dimsekit {

namespace {

const char* const ServerNames = "subjectAltName=DNS:localhost,IP:127.0.0.1\n";

class Maker {
 public:
  explicit Maker(TestPKI& pki) : pki_(pki) {}

  // Does nothing once Error is set, so Error keeps the first cause and not its consequences.
  // command needs at least two entries, since the message starts with the second, as in "req
  // failed: ".
  bool Run(const std::vector<std::string>& command) {
    if (!pki_.Error.empty()) return false;
    CommandResult result = RunProgram(command, 60);
    if (result.ExitCode != 0) pki_.Error = command[1] + " failed: " + result.Err;
    return result.ExitCode == 0;
  }

  std::string Path(const std::string& name) const { return pki_.Folder + "/" + name; }

  // A self-signed CA certificate and its key.
  void MakeCA(const std::string& name, const std::string& subject) {
    // -nodes leaves the key unencrypted, so openssl never stops to ask for a passphrase.
    Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", Path(name + ".key"), "-out", Path(name + ".pem"), "-subj", subject, "-days", "30",
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  }

  // A certificate for subject with the extensions in names, signed by ca,
  // valid for days (negative: expired that long ago).
  TestPKI::Pair MakeSigned(const std::string& name, const std::string& subject, const std::string& names,
                           const std::string& ca, const std::string& days, const std::string& keyKind = "ec") {
    // The paths are returned even when a command fails; only Error tells whether the files exist.
    TestPKI::Pair pair{Path(name + ".pem"), Path(name + ".key")};
    // The list ends in -newkey so that the key kind's own arguments can follow.
    std::vector<std::string> request = {"openssl", "req", "-new", "-nodes", "-keyout", pair.Key,
                                        "-out", Path(name + ".csr"), "-subj", subject, "-newkey"};
    if (keyKind == "ec") {
      request.insert(request.end(), {"ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"});
    } else {
      request.insert(request.end(), {"rsa:2048"});
    }
    Run(request);
    // The extensions go in at signing, through a file, because openssl x509 does not by default
    // copy them from a request.
    WriteFile(Path(name + ".ext"), names);
    Run({"openssl", "x509", "-req", "-in", Path(name + ".csr"), "-CA", Path(ca + ".pem"), "-CAkey",
         Path(ca + ".key"), "-CAcreateserial", "-out", pair.Certificate, "-days", days, "-extfile",
         Path(name + ".ext")});
    return pair;
  }

 private:
  TestPKI& pki_;
};

struct OwnedPKI {
  TestPKI PKI;
  OwnedPKI() {
    PKI.Folder = MakeTempDir("dimsekit-pki");
    // With an empty Folder the paths would begin at the root directory, so nothing is made.
    if (PKI.Folder.empty()) {
      PKI.Error = "no temporary folder";
      return;
    }
    Maker make(PKI);
    // Both CAs come first, because signing reads their certificate and key files.
    make.MakeCA("ca", "/CN=dimsekit test CA");
    make.MakeCA("other-ca", "/CN=dimsekit other CA");
    PKI.CA = make.Path("ca.pem");
    PKI.OtherCA = make.Path("other-ca.pem");
    PKI.Server = make.MakeSigned("server", "/CN=localhost", ServerNames, "ca", "30");
    PKI.Client = make.MakeSigned("client", "/CN=DIMSEKIT client", "keyUsage=digitalSignature\n", "ca", "30");
    // Minus one day puts the end of validity in the past; issuer and names match the Server
    // certificate, so only the dates differ.
    PKI.Expired = make.MakeSigned("expired", "/CN=localhost", ServerNames, "ca", "-1");
    PKI.Elsewhere =
        make.MakeSigned("elsewhere", "/CN=elsewhere.example", "subjectAltName=DNS:elsewhere.example\n", "ca", "30");
    // Carries the same names as Server but comes from the other CA, so trust in CA alone does not
    // cover it.
    PKI.Stranger = make.MakeSigned("stranger", "/CN=localhost", ServerNames, "other-ca", "30");
    PKI.RSAServer = make.MakeSigned("rsa-server", "/CN=localhost", ServerNames, "ca", "30", "rsa");
    PKI.CAFolder = make.Path("authorities");
    std::error_code ignored;
    std::filesystem::create_directory(PKI.CAFolder, ignored);
    std::filesystem::copy_file(PKI.CA, PKI.CAFolder + "/test-ca.pem", ignored);
    // Gives whoever loads the folder one file that is not a certificate beside the one that is.
    WriteFile(PKI.CAFolder + "/README", "not a certificate\n");
  }
  ~OwnedPKI() {
    std::error_code ignored;
    if (!PKI.Folder.empty()) std::filesystem::remove_all(PKI.Folder, ignored);
  }
};

}  // namespace

// The static is built once even when threads race for the first call, and the reference holds
// until static destruction.
const TestPKI& TestCertificates() {
  static OwnedPKI owned;
  return owned.PKI;
}

}  // namespace dimsekit
