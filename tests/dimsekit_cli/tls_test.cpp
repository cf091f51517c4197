// The TLS options of the dimsekit program, as the real binary, with
// certificates made by openssl at test time: their usage errors, every way
// TLS can fail between two ends (one line on standard error naming the
// cause; exit 3 for the end that connects), a receive that refuses peer
// after peer and serves the next, and the -vv dumps naming the protocol
// version and cipher suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/dimsekit_cli/cli_peers.h"
#include "tests/dimsekit_cli/cli_table.h"
#include "tests/support/test_pki.h"
#include "tests/tool/output_text.h"

namespace dimsekit {

using namespace clitable;

namespace {

// Each wait gets this limit afresh, whether for a port to open or for a program to end by itself,
// so a test with several waits can take a multiple of it.
const int WaitSeconds = 10;

// dimsekit receive on a fresh port with extra arguments, its folder removed at the end.
class Receiver {
 public:
  // A constructor cannot use ASSERT_TRUE, so the outcome is kept in started_ and the tests assert
  // Started() before they use the port. It is true only if the program was launched and its port
  // opened within the limit. The extra arguments follow the port and -o, so subcommand has to be
  // one that takes both, as receive and archive do.
  explicit Receiver(const std::vector<std::string>& arguments, const std::string& subcommand = "receive") {
    folder_ = MakeTempDir("dimsekit-tls-receive");
    port_ = std::to_string(FreePort());
    std::vector<std::string> command = {DIMSEKIT_CLI_BINARY, subcommand, port_, "-o", folder_};
    command.insert(command.end(), arguments.begin(), arguments.end());
    started_ = program_.Start(command) && WaitForPort(std::stoi(port_), WaitSeconds);
  }
  // The program is stopped before its folder is removed, so it cannot be writing there during the
  // removal. The error_code overload reports file system errors without throwing, which a
  // destructor must not do.
  ~Receiver() {
    program_.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  bool Started() const { return started_; }
  const std::string& Port() const { return port_; }
  BackgroundProgram& Program() { return program_; }

 private:
  BackgroundProgram program_;
  std::string folder_, port_;
  bool started_ = false;
};

// The prefix goes between the dashes and the option name: "in-" gives --in-tls-cert and
// --in-tls-key, an empty one gives --tls-cert and --tls-key. The option that turns TLS on is not
// included; callers add it.
std::vector<std::string> Presenting(const std::string& prefix, const TestPKI::Pair& pair) {
  return {"--" + prefix + "tls-cert", pair.Certificate, "--" + prefix + "tls-key", pair.Key};
}

// The first list is taken by value, so a shared one such as trusting is extended as a copy and
// stays as it was for the next row.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// pki_ is bound while the fixture is constructed, before SetUp runs, so TestCertificates() is
// called even where openssl is absent. Its Error is therefore looked at only after the skip.
class DimsekitTLS : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping returns from SetUp and keeps the test body from running, so a machine without
    // openssl reports a skip and not a failure of the certificates.
    if (!HaveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
    ASSERT_EQ("", pki_.Error);
  }
  // For pki_.Server this gives --tls, --tls-cert, --tls-key and --tls-ca in that order. The CA is
  // what client certificates are judged by; a test in which clients must present one adds
  // --tls-verify require itself.
  std::vector<std::string> ServerTLS(const TestPKI::Pair& pair) const {
    return Join({"--tls"}, Join(Presenting("", pair), {"--tls-ca", pki_.CA}));
  }
  const TestPKI& pki_ = TestCertificates();
};

// No row needs a peer, as each command has to end before it connects or listens. Exit 2 is a
// command line that is wrong in itself; exit 4 is one that reads well but names files that cannot
// be used. The names in braces stand for paths known only at run time.
TEST_F(DimsekitTLS, UsageAndFilesThatCannotBeUsed) {
  const std::string missing = pki_.Folder + "/missing.pem";
  const Row rows[] = {
      {"an option of TLS without --tls",
       {"echo", "127.0.0.1", "104", "--tls-ca", pki_.CA},
       2,
       Nothing,
       "dimsekit echo: --tls-ca requires --tls; see dimsekit echo --help\n"},
      {"an unknown verification",
       {"send", "127.0.0.1", "104", "x", "--tls", "--tls-verify", "maybe"},
       2,
       Nothing,
       "dimsekit send: --tls-verify: maybe not in \\{none,peer,require\\}; see dimsekit send --help\n"},
      {"a version below 1.2",
       {"find", "127.0.0.1", "104", "--tls", "--tls-min-version", "1.1"},
       2,
       Nothing,
       "dimsekit find: --tls-min-version: 1.1 not in \\{1.2,1.3\\}; see dimsekit find --help\n"},
      {"host checking on a listening end",
       {"receive", "11112", "-o", pki_.Folder, "--tls", "--tls-check-host"},
       2,
       Nothing,
       "dimsekit receive: The following argument was not expected: --tls-check-host; see dimsekit receive --help\n"},
      {"a server without a certificate",
       {"receive", "11112", "-o", pki_.Folder, "--tls"},
       2,
       Nothing,
       "dimsekit receive: --tls needs --tls-cert: a TLS server presents a certificate\n"},
      {"relay's incoming side without a certificate",
       {"relay", "11112", "127.0.0.1", "104", "--in-tls"},
       2,
       Nothing,
       "dimsekit relay: --in-tls needs --in-tls-cert: a TLS server presents a certificate\n"},
      {"a CA file that is missing",
       {"echo", "127.0.0.1", "104", "--tls", "--tls-ca", missing},
       4,
       Nothing,
       "dimsekit echo: cannot use --tls: cannot read {MISSING}: No such file or directory\n"},
      {"a key of another certificate",
       {"move", "127.0.0.1", "104", "--dest", "US", "-L", "STUDY", "--tls", "--tls-cert", pki_.Client.Certificate,
        "--tls-key", pki_.Server.Key},
       4,
       Nothing,
       "dimsekit move: cannot use --tls: the key in {KEY} does not belong to the certificate in {CERT}\n"},
      {"relay's outgoing CA folder without a certificate",
       {"relay", "11112", "127.0.0.1", "104", "--out-tls", "--out-tls-ca", pki_.Folder + "/empty"},
       4,
       Nothing,
       "dimsekit relay: cannot use --out-tls: no CA certificate in folder {FOLDER}/empty\n"},
  };
  // The last row is about a folder that exists and holds no certificate, so it has to be there
  // before the loop runs. An existing folder is no error to create_directory.
  std::filesystem::create_directory(pki_.Folder + "/empty");
  for (const Row& row : rows)
    Check(row, {{"{MISSING}", missing},
                {"{KEY}", pki_.Server.Key},
                {"{CERT}", pki_.Client.Certificate},
                {"{FOLDER}", pki_.Folder}});
}

// Each row: a peer the program connects to and what it says of it. Every
// row is a failure of TLS, told on one line with exit 3.
TEST_F(DimsekitTLS, EveryFailureOfTheConnectingEndIsOneLineAndExit3) {
  // A row that leaves out the last two fields runs echo against 127.0.0.1. Rows that name a
  // Command spread the failures over send, find, move and get.
  struct FailureRow {
    const char* Name;
    std::vector<std::string> Server;  // receive's arguments; empty: plain TCP
    std::vector<std::string> Client;  // echo's, after HOST PORT
    // Fixed texts go through Literal. The row with two acceptable answers is written as a pattern
    // with alternatives.
    std::string Reason;               // after "cannot reach 127.0.0.1 port N: "; a pattern
    std::string Host = "127.0.0.1";
    std::string Command = "echo";  // every requester connects the same way
  };
  // This client trusts the test CA but presents no certificate of its own, which is what the row
  // with a server that requires one relies on.
  const std::vector<std::string> trusting = {"--tls", "--tls-ca", pki_.CA};
  const std::vector<FailureRow> rows = {
      {"expired server certificate", ServerTLS(pki_.Expired), trusting,
       Literal("TLS: the server's certificate has expired"), "127.0.0.1", "send"},
      {"server certificate of another CA", ServerTLS(pki_.Stranger), trusting,
       Literal("TLS: the server's certificate is not signed by a trusted CA"), "127.0.0.1", "find"},
      {"a CA folder that holds another CA",
       ServerTLS(pki_.Server),
       {"--tls", "--tls-ca", pki_.Folder + "/other"},
       Literal("TLS: the server's certificate is not signed by a trusted CA"),
       "127.0.0.1",
       "move"},
      {"wrong address, checked", ServerTLS(pki_.Elsewhere), Join(trusting, {"--tls-check-host"}),
       Literal("TLS: the server's certificate does not name address 127.0.0.1"), "127.0.0.1", "get"},
      {"wrong host name, checked", ServerTLS(pki_.Elsewhere), Join(trusting, {"--tls-check-host"}),
       Literal("TLS: the server's certificate does not name host localhost"), "localhost"},
      {"no client certificate for a server that requires one",
       Join(ServerTLS(pki_.Server), {"--tls-verify", "require"}), trusting,
       Literal("TLS: the server requires a certificate from this end")},
      {"a client certificate the server does not trust", Join(ServerTLS(pki_.Server), {"--tls-verify", "require"}),
       Join(trusting, Presenting("", pki_.Stranger)),
       // Under TLS 1.3 the server judges the certificate after the handshake;
       // its alert may be lost with the connection.
       "TLS: the server (does not trust this end's certificate \\(unknown CA\\)|refused this end's certificate)"},
      {"TLS client on a plain port", {}, trusting, Literal("TLS: the server does not speak TLS")},
  };
  // This folder holds only a CA that did not sign the server's certificate, so loading it succeeds
  // and verification is what fails. With overwrite_existing, a copy left by an earlier run does
  // not make this one throw.
  std::filesystem::create_directory(pki_.Folder + "/other");
  std::filesystem::copy_file(pki_.OtherCA, pki_.Folder + "/other/other-ca.pem",
                             std::filesystem::copy_options::overwrite_existing);
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // Each row has its own server, stopped at the end of the pass, so no refusal can affect the
    // row after it.
    Receiver receiver(row.Server);
    ASSERT_TRUE(receiver.Started());
    // What each requester needs beside HOST PORT, and what it prints of a failed association.
    const std::map<std::string, std::pair<std::vector<std::string>, std::string>> requesters = {
        {"echo", {{}, Nothing}},
        {"send", {{std::string(TEST_DATA_DIR) + "/ct_implicit.dcm"}, "sent 0 of 1, 1 failed\n"}},
        {"find", {{"-L", "STUDY"}, Nothing}},
        {"move", {{"-L", "STUDY", "--dest", "ME", "-k", "StudyInstanceUID=1.2.3"}, Nothing}},
        {"get", {{"-L", "STUDY", "-k", "StudyInstanceUID=1.2.3", "-o", pki_.Folder + "/got"}, Nothing}},
    };
    // at() throws for a Command that has no entry, so a mistyped row cannot run with empty
    // arguments.
    const auto& requester = requesters.at(row.Command);
    std::vector<std::string> arguments =
        Join(Join({row.Command, row.Host, receiver.Port()}, requester.first), row.Client);
    Check({row.Name, arguments, 3, requester.second,
           "dimsekit " + row.Command + ": cannot reach {HOST} port {PORT}: " + row.Reason + "\n"},
          {{"{HOST}", row.Host}, {"{PORT}", receiver.Port()}});
    // The server goes on: a peer that asks for nothing it cannot give is answered.
    std::vector<std::string> good = {"echo", "127.0.0.1", receiver.Port()};
    // One set of options has to suit every TLS server in the table. Verification is off because
    // some of them present an expired or foreign certificate, and the client certificate is given
    // because some require one. A plain server gets the bare echo.
    if (!row.Server.empty()) good = Join(Join(good, {"--tls", "--tls-verify", "none"}), Presenting("", pki_.Client));
    Check({"the next peer", good, 0, "echo from " + Anything, Nothing});
  }
}

// A TLS server that agrees on no version or no cipher suite (openssl's own
// server, limited to what the profile excludes).
TEST_F(DimsekitTLS, AServerOutsideTheProfileIsAHandshakeFailure) {
  // Limits is appended to the s_server command line and narrows what that server offers.
  struct HandshakeRow {
    const char* Name;
    std::vector<std::string> Limits;
    std::string Reason;
  };
  const HandshakeRow rows[] = {
      {"TLS 1.1 only",
       {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"},
       "TLS: no TLS version in common with the server (1.2 and 1.3 only)"},
      {"TLS 1.2 without forward secrecy",
       {"-tls1_2", "-cipher", "AES128-SHA"},
       "TLS: the server refused the handshake (no common cipher suite, or a certificate it needs)"},
  };
  for (const HandshakeRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string port = std::to_string(FreePort());
    BackgroundProgram server;
    // The TLS 1.1 row lowers the security level to 0, since OpenSSL's higher levels can rule that
    // version out on the server itself. AES128-SHA exchanges keys by plain RSA and so has no
    // forward secrecy.
    ASSERT_TRUE(server.Start(Join(
        {"openssl", "s_server", "-quiet", "-accept", port, "-cert", pki_.Server.Certificate, "-key", pki_.Server.Key},
        row.Limits)));
    ASSERT_TRUE(WaitForPort(std::stoi(port), WaitSeconds)) << server.Err();
    // The client trusts the CA of this server's certificate, so the version or the cipher suite is
    // left as the cause of the failure.
    Check({row.Name,
           {"echo", "127.0.0.1", port, "--tls", "--tls-ca", pki_.CA},
           3,
           Nothing,
           "dimsekit echo: cannot reach 127\\.0\\.0\\.1 port {PORT}: " + Literal(row.Reason) + "\n"},
          {{"{PORT}", port}});
  }
}

// The TCP connection itself succeeds here, so the message is not "cannot reach". The client only
// sees the connection end after its association request, and the TLS port is offered as a
// question.
TEST_F(DimsekitTLS, APlainClientOnATLSPortIsToldToTryTLS) {
  Receiver receiver(ServerTLS(pki_.Server));
  ASSERT_TRUE(receiver.Started());
  Check({"plain echo",
         {"echo", "127.0.0.1", receiver.Port()},
         3,
         Nothing,
         "dimsekit echo: 127\\.0\\.0\\.1 port {PORT} ended the connection without answering the association request "
         "\\(a TLS port\\? then use --tls\\)\n"},
        {{"{PORT}", receiver.Port()}});
}

// One receive, peers one after another: each refused one gets a line on
// receive's standard error, and the last is served.
TEST_F(DimsekitTLS, ReceiveSaysWhyEachPeerIsRefusedAndServesTheNext) {
  // Reason is compared as plain text, not as a pattern, so its parentheses are not escaped.
  struct PeerRow {
    const char* Name;
    std::vector<std::string> Client;  // echo's TLS arguments
    std::string Reason;               // receive's line after "connection from 127.0.0.1 refused: "
  };
  const PeerRow rows[] = {
      {"plain client", {}, "TLS: the client does not speak TLS"},
      {"expired client certificate", Join({"--tls", "--tls-ca", pki_.CA}, Presenting("", pki_.Expired)),
       "TLS: the client's certificate has expired"},
      {"client certificate of another CA", Join({"--tls", "--tls-ca", pki_.CA}, Presenting("", pki_.Stranger)),
       "TLS: the client's certificate is not signed by a trusted CA"},
      {"no client certificate", {"--tls", "--tls-ca", pki_.CA}, "TLS: the client sent no certificate"},
      {"client trusting another CA", Join({"--tls", "--tls-ca", pki_.OtherCA}, Presenting("", pki_.Client)),
       "TLS: the client does not trust this end's certificate (unknown CA)"},
  };
  // Refused peers must not count towards --associations 1: five are turned away first, and the
  // receive still has to be there for the sixth.
  Receiver receiver(Join(ServerTLS(pki_.Server), {"--tls-verify", "require", "--associations", "1"}));
  ASSERT_TRUE(receiver.Started());
  // The lines are collected in the order of the peers and compared whole at the end, so a missing,
  // additional or misplaced line fails the test.
  std::string expected;
  for (const PeerRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // What the client prints is left open here; its exit code is checked and the reason is looked
    // for on the receive's side.
    CommandResult refused = RunDimsekit(Join({"echo", "127.0.0.1", receiver.Port()}, row.Client));
    EXPECT_EQ(3, refused.ExitCode) << refused.Err;
    expected += "dimsekit receive: connection from 127.0.0.1 refused: " + row.Reason + "\n";
  }
  // This client has a valid certificate and trusts the right CA, so it passes the checks that
  // stopped the others. It also insists on TLS 1.3.
  Check({"served",
         Join(Join({"echo", "127.0.0.1", receiver.Port(), "--tls", "--tls-ca", pki_.CA}, Presenting("", pki_.Client)),
              {"--tls-min-version", "1.3"}),
         0, "echo from " + Anything, Nothing});
  // The one served association ends the receive by itself. Waiting for that comes before the exit
  // code and the error text are read, so both are final.
  ASSERT_TRUE(receiver.Program().Wait(WaitSeconds));
  EXPECT_EQ(0, receiver.Program().ExitCode());
  EXPECT_EQ(expected, receiver.Program().Err());
}

// relay speaking TLS on both sides, between send and receive: every object
// arrives, on several stores of one association and beside an echo.
TEST_F(DimsekitTLS, RelayWithTLSOnBothSidesCarriesEveryObject) {
  const std::string folder = MakeTempDir("dimsekit-tls-relay");
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(clipeers::WriteSample(folder + "/" + std::to_string(n) + ".dcm", n));
  // The limit of two is one association for send and one for echo, so the receive ends by itself
  // only if both came through the relay.
  Receiver receiver(Join(ServerTLS(pki_.Server), {"--tls-verify", "require", "--associations", "2"}));
  ASSERT_TRUE(receiver.Started());
  const std::string port = std::to_string(FreePort());
  BackgroundProgram relay;
  // The relay is a server on one side and a client on the other: it presents the server
  // certificate to send and echo, and the client certificate to the receive, which requires one.
  ASSERT_TRUE(relay.Start(Join(Join({DIMSEKIT_CLI_BINARY, "relay", port, "127.0.0.1", receiver.Port(), "--in-tls",
                                     "--in-tls-ca", pki_.CA},
                                    Presenting("in-", pki_.Server)),
                               Join({"--out-tls", "--out-tls-ca", pki_.CA}, Presenting("out-", pki_.Client)))));
  ASSERT_TRUE(WaitForPort(std::stoi(port), WaitSeconds));
  // send and echo present no certificate, as the relay's incoming side is not told to require one.
  const std::vector<std::string> tls = {"--tls", "--tls-ca", pki_.CA};
  Check({"send", Join({"send", "127.0.0.1", port, folder}, tls), 0, "sent 3 of 3, 0 failed\n", Nothing});
  Check({"echo", Join({"echo", "127.0.0.1", port}, tls), 0, "echo from " + Anything, Nothing});
  ASSERT_TRUE(receiver.Program().Wait(WaitSeconds));
  EXPECT_EQ(0, receiver.Program().ExitCode()) << receiver.Program().Err();
  EXPECT_EQ(3u, outputtext::Count(receiver.Program().Out(), "kept ")) << receiver.Program().Out();
  // The relay has no limit on associations, so it runs until it is stopped, and that has to count
  // as a normal end.
  relay.Stop();
  EXPECT_EQ(0, relay.ExitCode()) << relay.Err();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// -vv shows what protects the connection on both ends; without TLS nothing.
TEST_F(DimsekitTLS, TheVerboseDumpsNameVersionAndCipher) {
  // The two associations are the verbose echo and the quiet one near the end; the plain echo
  // between them goes to another receiver.
  Receiver receiver(Join(ServerTLS(pki_.Server), {"-vv", "--associations", "2"}));
  ASSERT_TRUE(receiver.Started());
  // The pattern wants the TLS line directly before the dump of the association request, so the
  // protection is named before anything is sent under it.
  Check({"TLS 1.3",
         {"echo", "127.0.0.1", receiver.Port(), "--tls", "--tls-ca", pki_.CA, "-vv"},
         0,
         "echo from " + Anything,
         Anything + "dimsekit echo: TLS: TLSv1\\.3 TLS_AES_128_GCM_SHA256\ndimsekit echo: A-ASSOCIATE-RQ" + Anything});
  Receiver plain({"-vv"});
  CommandResult unprotected = RunDimsekit({"echo", "127.0.0.1", plain.Port(), "-vv"});
  EXPECT_EQ(0, unprotected.ExitCode);
  EXPECT_EQ(std::string::npos, unprotected.Err.find("TLS")) << unprotected.Err;
  // This client has no -vv, yet the receiver must still write its line, because each end's dumps
  // depend on its own options. That makes two lines for two associations.
  CommandResult sent = RunDimsekit({"echo", "127.0.0.1", receiver.Port(), "--tls", "--tls-ca", pki_.CA});
  EXPECT_EQ(0, sent.ExitCode) << sent.Err;
  ASSERT_TRUE(receiver.Program().Wait(WaitSeconds));
  EXPECT_EQ(2u, outputtext::Count(receiver.Program().Err(), "dimsekit receive: TLS: TLSv1.3 TLS_AES_128_GCM_SHA256\n"))
      << receiver.Program().Err();
}

}  // namespace

// The archive serves store, find and get inside TLS as receive serves
// stores, and says why it refused a peer.
TEST_F(DimsekitTLS, ArchiveServesStoreFindAndGetInsideTLS) {
  // The three associations are send, find and get. The plain echo before the get is refused and
  // must not use one up, or the get would find the archive gone.
  Receiver archive(Join(ServerTLS(pki_.Server), {"--associations", "3"}), "archive");
  ASSERT_TRUE(archive.Started());
  const std::vector<std::string> tls = {"--tls", "--tls-ca", pki_.CA};
  const std::string file = std::string(TEST_DATA_DIR) + "/ct_implicit.dcm";
  Check({"send", Join({"send", "127.0.0.1", archive.Port(), file}, tls), 0, "sent 1 of 1, 0 failed\n", Nothing});
  // The key has no value and so matches every image, and the one file just sent has to be the one
  // match.
  Check({"find", Join({"find", "127.0.0.1", archive.Port(), "-L", "IMAGE", "-k", "SOPInstanceUID"}, tls), 0,
         Anything + "\\(1 match\\)\n", Nothing});
  CommandResult plain = RunDimsekit({"echo", "127.0.0.1", archive.Port()});
  EXPECT_EQ(3, plain.ExitCode) << plain.Err;
  const std::string got = pki_.Folder + "/archive-got";
  Check({"get", Join({"get", "127.0.0.1", archive.Port(), "-P", "-L", "PATIENT", "-k", "PatientID=*", "-o", got}, tls), 0,
         Anything, Nothing});
  // Iterating over a folder that is not there would throw, so its existence is asserted first. The
  // distance between the iterators is the number of entries, one for the one object stored.
  ASSERT_TRUE(std::filesystem::is_directory(got));
  EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(got), std::filesystem::directory_iterator()));
  ASSERT_TRUE(archive.Program().Wait(WaitSeconds));
  EXPECT_EQ(0, archive.Program().ExitCode());
  // The refusal is searched for within the error text, so other lines from the archive do not fail
  // the test.
  EXPECT_NE(std::string::npos,
            archive.Program().Err().find("connection from 127.0.0.1 refused: TLS: the client does not speak TLS"))
      << archive.Program().Err();
}

}  // namespace dimsekit
