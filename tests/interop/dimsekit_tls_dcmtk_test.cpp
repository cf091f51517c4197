// The dimsekit program over TLS against DCMTK, certificates made by openssl
// at test time: echo and send --tls into storescp +tls and storescu +tls /
// echoscu +tls into receive --tls, with and without client certificates,
// the stored objects equal to the sent ones; relay terminating TLS (storescu
// +tls -> relay -> plain storescp) and originating it (plain storescu ->
// relay -> storescp +tls), with tshark watching both sides: DICOM shows on
// the plain side and nothing of it on the TLS side.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/dimsekit_cli/cli_table.h"
#include "tests/interop/corpus_compare.h"
#include "tests/support/test_pki.h"

namespace dimsekit {

using namespace corpuscompare;
using clitable::RunDimsekit;

namespace {

const int WaitSeconds = 10;

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// DCMTK's TLS options: its key and certificate (or none: +tla) and the CA it trusts.
std::vector<std::string> DCMTKPresenting(const TestPKI::Pair* pair, const std::string& authority) {
  std::vector<std::string> options =
      pair ? std::vector<std::string>{"+tls", pair->Key, pair->Certificate} : std::vector<std::string>{"+tla"};
  return Join(options, {"+cf", authority});
}

// dimsekit's TLS options with prefix ("", "in-", "out-"): a certificate (or none) and the CA.
std::vector<std::string> Presenting(const std::string& prefix, const TestPKI::Pair* pair,
                                    const std::string& authority) {
  std::vector<std::string> options = {"--" + prefix + "tls", "--" + prefix + "tls-ca", authority};
  if (pair)
    options = Join(options, {"--" + prefix + "tls-cert", pair->Certificate, "--" + prefix + "tls-key", pair->Key});
  return options;
}

std::vector<std::string> Files(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) names.push_back(entry.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

// kept, a file storescp kept, holds the data set of sent (converted to the
// syntax it was kept in when that is another native one), byte for byte in
// its pixel data.
void ExpectStoredAsSent(const std::string& sent, const std::string& kept, const std::string& scratch) {
  std::string reference = sent;
  const std::string syntax = SyntaxOf(kept);
  if (syntax != SyntaxOf(sent)) {
    ASSERT_NE("", ConversionTo(syntax)) << "kept in " << syntax;
    reference = scratch + "/reference.dcm";
    ASSERT_EQ(0, RunProgram({"dcmconv", "-q", ConversionTo(syntax), sent, reference}, 120).ExitCode);
  }
  ExpectSameLines(Normalised(reference), Normalised(kept));
  std::unique_ptr<DICOMDataObject> expected = Load(reference), got = Load(kept);
  ASSERT_TRUE(expected && got);
  EXPECT_TRUE(PixelBytes(expected.get()) == PixelBytes(got.get())) << "pixel data differ";
}

// tshark on the loopback interface, writing what passes on some ports to a file.
class Capture {
 public:
  // True once tshark captures; false (the test skips) where it cannot.
  bool Start(const std::vector<int>& ports, const std::string& folder) {
    file_ = folder + "/capture.pcapng";
    std::string filter;
    for (int port : ports) filter += (filter.empty() ? "tcp port " : " or tcp port ") + std::to_string(port);
    if (!tshark_.Start({"tshark", "-i", "lo", "-f", filter, "-w", file_, "-a", "duration:120"})) return false;
    for (int i = 0; i < 100 && tshark_.Running(); ++i) {
      if (tshark_.Err().find("Capturing on") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  std::string Why() { return tshark_.Err(); }
  // Waits (within bounds) until the file shows the end (a FIN or a reset)
  // of ports[i]'s connections[i] connections, as the capture reaches the
  // file in blocks; then an interrupt lets tshark close the file.
  void Stop(const std::vector<int>& ports, const std::vector<int>& connections) {
    for (int i = 0; i < 50; ++i) {
      CommandResult read = RunProgram({"tshark", "-r", file_, "-Y", "tcp.flags.fin==1 || tcp.flags.reset==1", "-T",
                                       "fields", "-e", "tcp.srcport", "-e", "tcp.dstport", "-e", "tcp.stream"},
                                      60);
      std::map<int, std::set<std::string>> ended;  // by port, the streams that ended
      for (const std::string& line : Lines(read.Out)) {
        std::istringstream fields(line);
        int source = 0, destination = 0;
        std::string stream;
        if (fields >> source >> destination >> stream) {
          ended[source].insert(stream);
          ended[destination].insert(stream);
        }
      }
      bool whole = true;
      for (size_t p = 0; p < ports.size(); ++p)
        if (static_cast<int>(ended[ports[p]].size()) < connections[p]) whole = false;
      if (whole) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (tshark_.Pid() > 0) kill(tshark_.Pid(), SIGINT);
    tshark_.Wait(WaitSeconds);
    tshark_.Stop();
  }

  // Frames on port that tshark decodes as protocol ("dicom", "tls") when told the port carries it.
  int Frames(int port, const std::string& protocol) const {
    const std::string on = "tcp.port==" + std::to_string(port);
    CommandResult read =
        RunProgram({"tshark", "-r", file_, "-d", on + "," + protocol, "-Y", on + " && " + protocol}, 60);
    return static_cast<int>(Lines(read.Out).size());
  }
  // Every TCP payload byte on port, as hexadecimal text.
  std::string Payload(int port) const {
    CommandResult read =
        RunProgram({"tshark", "-r", file_, "-Y", "tcp.port==" + std::to_string(port) + " && tcp.len > 0", "-T",
                    "fields", "-e", "tcp.payload"},
                   60);
    std::string hex;
    for (char c : read.Out)
      if (std::isxdigit(static_cast<unsigned char>(c)))
        hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex;
  }

 private:
  BackgroundProgram tshark_;
  std::string file_;
};

std::string HexOf(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : text) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

class DimsekitTLSDcmtk : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"openssl", "storescp", "storescu", "echoscu", "dcmdump", "dcmconv"})
      if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
    ASSERT_EQ("", pki_.Error);
    folder_ = MakeTempDir("dimsekit-tls-dcmtk");
    scratch_ = MakeTempDir("dimsekit-tls-reference");
  }
  void TearDown() override {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    if (!scratch_.empty()) std::filesystem::remove_all(scratch_, ignored);
  }
  // The folder for one row's objects, empty.
  std::string Fresh(const std::string& name) {
    const std::string folder = folder_ + "/" + name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
  }

  const TestPKI& pki_ = TestCertificates();
  const std::string sample_ = std::string(TEST_DATA_DIR) + "/ct_explicit_little.dcm";
  std::string folder_, scratch_;
};

}  // namespace

TEST_F(DimsekitTLSDcmtk, EchoAndSendIntoStorescp) {
  struct Row {
    const char* Name;
    const TestPKI::Pair* ClientPair;
    const char* StorescpPeerOption;
  };
  const Row rows[] = {
      {"client certificate, storescp requires one", &pki_.Client, "-rc"},
      {"no client certificate, storescp asks for none", nullptr, "-ic"},
  };
  int number = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string into = Fresh("storescp" + std::to_string(++number));
    ListeningProgram storescp;
    ASSERT_TRUE(storescp.Start(Join(Join({"storescp", "-od", into}, DCMTKPresenting(&pki_.Server, pki_.CA)),
                                    {row.StorescpPeerOption, "{PORT}"})));
    const std::vector<std::string> tls = Presenting("", row.ClientPair, pki_.CA);
    CommandResult echo = RunDimsekit(Join({"echo", "127.0.0.1", storescp.PortText()}, tls));
    EXPECT_EQ(0, echo.ExitCode) << echo.Err;
    CommandResult sent = RunDimsekit(Join({"send", "127.0.0.1", storescp.PortText(), sample_}, tls));
    EXPECT_EQ(0, sent.ExitCode) << sent.Err;
    EXPECT_EQ("sent 1 of 1, 0 failed\n", sent.Out);
    storescp.Program.Stop();
    const std::vector<std::string> kept = Files(into);
    ASSERT_EQ(1u, kept.size()) << storescp.Program.Err();
    ExpectStoredAsSent(sample_, kept[0], scratch_);
  }
}

TEST_F(DimsekitTLSDcmtk, StorescuAndEchoscuIntoReceive) {
  struct Row {
    const char* Name;
    std::string Verify;  // receive's --tls-verify
    std::string Program;
    const TestPKI::Pair* ClientPair;
  };
  const Row rows[] = {
      {"echoscu with a certificate, one required", "require", "echoscu", &pki_.Client},
      {"storescu without a certificate, none asked for", "none", "storescu", nullptr},
      {"storescu with a certificate, one asked for", "peer", "storescu", &pki_.Client},
  };
  int number = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string into = Fresh("receive" + std::to_string(++number));
    ListeningProgram receive;
    ASSERT_TRUE(receive.Start(
        Join({DIMSEKIT_CLI_BINARY, "receive", "{PORT}", "-o", into, "--associations", "1", "--tls-verify", row.Verify},
             Presenting("", &pki_.Server, pki_.CA))));
    std::vector<std::string> command = Join({row.Program}, DCMTKPresenting(row.ClientPair, pki_.CA));
    command = Join(command, {"127.0.0.1", receive.PortText()});
    if (row.Program == "storescu") command.push_back(sample_);
    CommandResult result = RunProgram(command, 60);
    EXPECT_EQ(0, result.ExitCode) << result.Out << result.Err;
    ASSERT_TRUE(receive.Program.Wait(WaitSeconds));
    EXPECT_EQ(0, receive.Program.ExitCode()) << receive.Program.Err();
    const std::vector<std::string> kept = Files(into);
    if (row.Program == "echoscu") {
      EXPECT_TRUE(kept.empty());
      continue;
    }
    ASSERT_EQ(1u, kept.size()) << receive.Program.Out() << receive.Program.Err();
    ExpectKeptAsSent(sample_, kept[0], scratch_, "STORESCU");
  }
}

// storescp's profiles against an EC and an RSA key: TLS 1.3 under its
// default (non-downgrading) profile; TLS 1.2 only under the extended one,
// where the EC key takes ECDHE-ECDSA. (Its BCP 195 profiles offer only RSA
// suites in TLS 1.2, so an EC key there needs TLS 1.3.)
TEST_F(DimsekitTLSDcmtk, EchoNamesTheSuiteStorescpChose) {
  struct Row {
    const char* Name;
    const TestPKI::Pair* ServerPair;
    const char* Profile;
    std::string Protection;
  };
  const Row rows[] = {
      {"EC key, default profile", &pki_.Server, "+py", "TLSv1.3 TLS_AES_256_GCM_SHA384"},
      {"EC key, TLS 1.2 extended profile", &pki_.Server, "+pz", "TLSv1.2 TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384"},
      {"RSA key, TLS 1.2 extended profile", &pki_.RSAServer, "+pz", "TLSv1.2 TLS_DHE_RSA_WITH_AES_256_GCM_SHA384"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    ListeningProgram storescp;
    ASSERT_TRUE(
        storescp.Start(Join(Join({"storescp", "-od", Fresh("suites")}, DCMTKPresenting(row.ServerPair, pki_.CA)),
                            {"-ic", row.Profile, "{PORT}"})));
    CommandResult echo =
        RunDimsekit(Join({"echo", "127.0.0.1", storescp.PortText(), "-vv"}, Presenting("", nullptr, pki_.CA)));
    EXPECT_EQ(0, echo.ExitCode) << echo.Err;
    EXPECT_NE(std::string::npos, echo.Err.find("dimsekit echo: TLS: " + row.Protection + "\n")) << echo.Err;
  }
}

TEST_F(DimsekitTLSDcmtk, RelayTerminatesTLSForAPlainStorescp) {
  if (!HaveProgram("tshark")) GTEST_SKIP() << "tshark is not installed";
  const std::string into = Fresh("terminated");
  ListeningProgram storescp, relay;
  Capture capture;
  if (!capture.Start({relay.Port, storescp.Port}, folder_)) GTEST_SKIP() << "tshark cannot capture: " << capture.Why();
  ASSERT_TRUE(storescp.Start({"storescp", "-od", into, "{PORT}"}));
  ASSERT_TRUE(relay.Start(Join(
      {DIMSEKIT_CLI_BINARY, "relay", "{PORT}", "127.0.0.1", storescp.PortText(), "--in-tls-verify", "require", "-vv"},
      Presenting("in-", &pki_.Server, pki_.CA))));
  // A peer without TLS is refused with its reason; the relay serves the next.
  CommandResult plain = RunProgram({"storescu", "127.0.0.1", relay.PortText(), sample_}, 60);
  EXPECT_NE(0, plain.ExitCode);
  CommandResult sent = RunProgram(
      Join(Join({"storescu"}, DCMTKPresenting(&pki_.Client, pki_.CA)), {"127.0.0.1", relay.PortText(), sample_}), 60);
  EXPECT_EQ(0, sent.ExitCode) << sent.Out << sent.Err;
  capture.Stop({relay.Port, storescp.Port}, {2, 1});
  relay.Program.Stop();
  EXPECT_EQ(0, relay.Program.ExitCode());
  EXPECT_NE(std::string::npos,
            relay.Program.Err().find(
                "dimsekit relay: connection from 127.0.0.1 refused: TLS: the client does not speak TLS\n"))
      << relay.Program.Err();
  EXPECT_NE(std::string::npos, relay.Program.Err().find("dimsekit relay: TLS incoming: TLSv1.3 TLS_"));
  EXPECT_EQ(std::string::npos, relay.Program.Err().find("TLS outgoing")) << "the remote side is plain";
  const std::vector<std::string> kept = Files(into);
  ASSERT_EQ(1u, kept.size()) << storescp.Program.Err();
  ExpectStoredAsSent(sample_, kept[0], scratch_);

  const std::string instance = HexOf(Text(Load(sample_).get(), 0x0008, 0x0018));
  EXPECT_GT(capture.Frames(storescp.Port, "dicom"), 0) << "the plain side carries DICOM";
  EXPECT_NE(std::string::npos, capture.Payload(storescp.Port).find(instance));
  EXPECT_GT(capture.Frames(relay.Port, "tls"), 0);
  // The refused plain peer's request is the only DICOM in the clear there.
  EXPECT_EQ(std::string::npos, capture.Payload(relay.Port).find(instance)) << "the instance UID travels encrypted";
}

TEST_F(DimsekitTLSDcmtk, RelayOriginatesTLSForAPlainStorescu) {
  if (!HaveProgram("tshark")) GTEST_SKIP() << "tshark is not installed";
  const std::string into = Fresh("originated");
  ListeningProgram storescp, relay;
  Capture capture;
  if (!capture.Start({relay.Port, storescp.Port}, folder_)) GTEST_SKIP() << "tshark cannot capture: " << capture.Why();
  ASSERT_TRUE(
      storescp.Start(Join(Join({"storescp", "-od", into}, DCMTKPresenting(&pki_.Server, pki_.CA)), {"-rc", "{PORT}"})));
  ASSERT_TRUE(relay.Start(Join({DIMSEKIT_CLI_BINARY, "relay", "{PORT}", "127.0.0.1", storescp.PortText(), "-vv"},
                               Presenting("out-", &pki_.Client, pki_.CA))));
  CommandResult echo = RunProgram({"echoscu", "127.0.0.1", relay.PortText()}, 60);
  EXPECT_EQ(0, echo.ExitCode) << echo.Out << echo.Err;
  CommandResult sent = RunProgram({"storescu", "127.0.0.1", relay.PortText(), sample_}, 60);
  EXPECT_EQ(0, sent.ExitCode) << sent.Out << sent.Err;
  capture.Stop({relay.Port, storescp.Port}, {2, 2});
  relay.Program.Stop();
  EXPECT_EQ(2u, outputtext::Count(relay.Program.Err(), "dimsekit relay: TLS outgoing: TLSv1.3 TLS_"))
      << relay.Program.Err();
  EXPECT_EQ(std::string::npos, relay.Program.Err().find("TLS incoming")) << "the peers' side is plain";
  const std::vector<std::string> kept = Files(into);
  ASSERT_EQ(1u, kept.size()) << storescp.Program.Err();
  ExpectStoredAsSent(sample_, kept[0], scratch_);

  const std::string instance = HexOf(Text(Load(sample_).get(), 0x0008, 0x0018));
  EXPECT_GT(capture.Frames(relay.Port, "dicom"), 0) << "the plain side carries DICOM";
  EXPECT_NE(std::string::npos, capture.Payload(relay.Port).find(instance));
  EXPECT_GT(capture.Frames(storescp.Port, "tls"), 0);
  EXPECT_EQ(0, capture.Frames(storescp.Port, "dicom")) << "no DICOM in the clear on the TLS side";
  const std::string encrypted = capture.Payload(storescp.Port);
  EXPECT_GT(encrypted.size(), 2000u);
  EXPECT_EQ(std::string::npos, encrypted.find(instance)) << "the instance UID travels encrypted";
  EXPECT_EQ(std::string::npos, encrypted.find(HexOf("1.2.840.10008.1.2"))) << "no transfer syntax UID in the clear";
}

// A remote that cannot be reached over TLS is said by the relay, whose
// client hears of it as a refused association; the relay serves the next.
TEST_F(DimsekitTLSDcmtk, RelaySaysWhyTheRemoteRefusedItsTLS) {
  ListeningProgram storescp, relay;
  ASSERT_TRUE(storescp.Start(Join(
      Join({"storescp", "-od", Fresh("refused")}, DCMTKPresenting(&pki_.Stranger, pki_.OtherCA)), {"-ic", "{PORT}"})));
  ASSERT_TRUE(relay.Start(Join({DIMSEKIT_CLI_BINARY, "relay", "{PORT}", "127.0.0.1", storescp.PortText()},
                               Presenting("out-", nullptr, pki_.CA))));
  for (int attempt = 0; attempt < 2; ++attempt) {
    CommandResult echo = RunDimsekit({"echo", "127.0.0.1", relay.PortText()});
    EXPECT_EQ(3, echo.ExitCode) << echo.Err;
  }
  relay.Program.Stop();
  EXPECT_EQ(
      2u, outputtext::Count(relay.Program.Err(), "dimsekit relay: cannot reach 127.0.0.1 port " + storescp.PortText() +
                                                     ": TLS: the server's certificate is not signed by a trusted CA\n"))
      << relay.Program.Err();
}

}  // namespace dimsekit
