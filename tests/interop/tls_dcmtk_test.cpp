// DICOM over TLS against DCMTK, certificates made at test time: this
// toolkit's Verification and storage users echo and store into storescp
// +tls, with and without a client certificate, and the stored object equals
// the sent one; echoscu +tls and storescu +tls associate with this
// toolkit's providers. Every failure between the two gives the toolkit's
// reason, and an acceptor that refused a peer serves the next one.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/dimse/test_providers.h"
#include "tests/interop/dimse_samples.h"
#include "tests/support/report_recorder.h"
#include "tests/support/test_pki.h"

namespace dimsekit {

namespace {

// Bounds the wait for a storescp port to open and, in the acceptor test, how long the toolkit
// waits for a peer's data.
const int WaitSeconds = 10;

// Builds one end's TLS settings from test certificates. A null pair leaves Certificate and Key
// empty, so that end presents nothing. A context that cannot be made is recorded with EXPECT,
// because ASSERT needs a void function; the caller then gets the null pointer and runs on.
std::shared_ptr<const TLSContext> Context(TLSContext::Role role, const TestPKI::Pair* pair,
                                          const std::string& authorities, TLSVerify verify = TLSVerifyByRole,
                                          bool checkHost = false) {
  TLSSettings settings;
  if (pair) {
    settings.Certificate = pair->Certificate;
    settings.Key = pair->Key;
  }
  settings.Authorities = authorities;
  settings.Verify = verify;
  settings.CheckHostName = checkHost;
  std::string reason;
  std::shared_ptr<const TLSContext> context = TLSContext::Create(role, settings, &reason);
  EXPECT_NE(nullptr, context) << reason;
  return context;
}

// DCMTK's TLS options: its certificate (or none) and the CA it trusts.
std::vector<std::string> DCMTKPresenting(const TestPKI::Pair* pair, const std::string& authority) {
  // +tls takes the key before the certificate, the reverse of the order in which the example
  // sender gets them below. +tla is TLS without a certificate of one's own.
  std::vector<std::string> options = pair ? std::vector<std::string>{"+tls", pair->Key, pair->Certificate}
                                          : std::vector<std::string>{"+tla"};
  options.insert(options.end(), {"+cf", authority});
  return options;
}

// Leaves out group 0002, the file meta information: whoever writes the file fills it in, so it may
// differ between the sent and the stored file while the data set is equal.
std::vector<ElementRow> DataSetRows(DICOMObject* object) {
  std::vector<ElementRow> rows;
  for (const ElementRow& row : Rows(object))
    if (row.Group != 0x0002) rows.push_back(row);
  return rows;
}

// Shares the certificates, the sample file and the current storescp port between the tests. port_
// holds the port of the storescp started last, so a test must start its storescp before it builds
// a command or an association from port_.
class TLSWithDCMTK : public ::testing::Test {
 protected:
  // A skip or a fatal failure in SetUp keeps the test body from running, so the tests can rely on
  // the programs and the certificates being there.
  void SetUp() override {
    for (const char* program : {"openssl", "storescp", "storescu", "echoscu"})
      if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
    ASSERT_EQ("", pki_.Error);
    sample_ = std::string(TEST_DATA_DIR) + "/ct_implicit.dcm";
  }

  // storescp +tls presenting pair, with peerOption (-rc, -vc or -ic), on a fresh port.
  void StartStorescp(BackgroundProgram& storescp, const TestPKI::Pair& pair, const std::string& peerOption,
                     const std::string& directory) {
    // Set before anything can fail, and read by the tests afterwards. A fatal failure further down
    // ends this helper only, not the test that called it.
    port_ = FreePort();
    std::vector<std::string> command = {"storescp", "-aet", "STORESCP", "-od", directory};
    for (const std::string& option : DCMTKPresenting(&pair, pki_.CA)) command.push_back(option);
    // The port is storescp's positional argument, so it follows the options.
    command.insert(command.end(), {peerOption, std::to_string(port_)});
    ASSERT_TRUE(storescp.Start(command));
    ASSERT_TRUE(WaitForPort(port_, WaitSeconds)) << storescp.Err();
  }

  const TestPKI& pki_ = TestCertificates();
  std::string sample_;
  int port_ = 0;
};

}  // namespace

// For each row a new storescp writes into its own empty directory, one association carries both
// the echo and the store, and the file storescp wrote is read back and compared element by element
// with what was loaded.
TEST_F(TLSWithDCMTK, ToolkitUsersEchoAndStoreIntoStorescp) {
  struct Row {
    const char* Name;
    const TestPKI::Pair* ClientPair;
    const char* StorescpPeerOption;
  };
  // -rc makes storescp refuse a peer without a certificate; -ic makes it ignore the peer's
  // certificate.
  const Row rows[] = {
      {"client certificate, storescp requires one", &pki_.Client, "-rc"},
      {"no client certificate, storescp asks for none", nullptr, "-ic"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    std::string directory = MakeTempDir("tls-storescp");
    BackgroundProgram storescp;
    StartStorescp(storescp, pki_.Server, row.StorescpPeerOption, directory);

    PDU_Service loader;
    std::unique_ptr<DICOMDataObject> image(loader.LoadDICOMFile(sample_.c_str()));
    ASSERT_NE(image, nullptr);
    // Taken before the store, so the comparison rests on the object as loaded and not on anything
    // sending might do to it.
    const std::vector<ElementRow> sent = DataSetRows(image.get());
    const std::string instance = TextOf(image.get(), 0x0008, 0x0018);

    PDU_Service user;
    // Set before ConnectUser, because the handshake is part of connecting.
    user.Link.TLS = Context(TLSContext::Client, row.ClientPair, pki_.CA);
    ASSERT_TRUE(ConnectUser(user, std::to_string(port_).c_str(), {VerificationUID, CTStorageUID}, "OURUSER",
                            "STORESCP"))
        << user.Link.FailureReason() << "\n" << storescp.Err();
    // rfind with position 0 tests for a prefix: text starting with "TLSv1." gives 0, anything else
    // gives npos.
    EXPECT_EQ(0u, user.Link.Protection().rfind("TLSv1.", 0)) << user.Link.Protection();
    Verification echo;
    EXPECT_EQ(echo.Write(&user), 1);
    CTStorage store;
    EXPECT_EQ(store.Write(&user, image.get()), 1);
    user.Close();
    storescp.Stop();

    // storescp names a file by a modality prefix and the SOP Instance UID, here "CT." and the
    // value of 0008,0018.
    std::string stored = directory + "/CT." + instance;
    std::unique_ptr<DICOMDataObject> received(loader.LoadDICOMFile(stored.c_str()));
    ASSERT_NE(received, nullptr) << stored << "\n" << storescp.Out() << storescp.Err();
    EXPECT_EQ(DataSetRows(received.get()), sent);
    std::filesystem::remove_all(directory);
  }
}

TEST_F(TLSWithDCMTK, EchoscuAndStorescuAssociateWithToolkitProviders) {
  struct Row {
    const char* Name;
    TLSVerify ProviderVerify;
    std::string Program;
    const TestPKI::Pair* ClientPair;
  };
  // The provider's verify mode decides whether a client certificate is demanded, asked for or not
  // asked for; the last two rows send the same file with and without one.
  const Row rows[] = {
      {"echoscu with a certificate, one required", TLSVerifyRequire, "echoscu", &pki_.Client},
      {"storescu without a certificate, none asked for", TLSVerifyByRole, "storescu", nullptr},
      {"storescu with a certificate, one asked for", TLSVerifyPeer, "storescu", &pki_.Client},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    EchoStoreProvider provider;
    auto context = Context(TLSContext::Server, &pki_.Server, pki_.CA, row.ProviderVerify);
    // The second function makes the PDU_Service for a connection with its TLS context already in
    // place, so that the handshake can happen before the first function serves it.
    LoopbackProvider loop([&](PDU_Service& pdu) { provider.Serve(pdu); },
                          [&] {
                            PDU_Service* pdu = new PDU_Service;
                            pdu->Link.TLS = context;
                            return pdu;
                          });
    std::vector<std::string> command = {row.Program, "-aec", "PROVIDER"};
    for (const std::string& option : DCMTKPresenting(row.ClientPair, pki_.CA)) command.push_back(option);
    command.insert(command.end(), {LoopbackHost, loop.Port()});
    // echoscu takes no file, so only storescu gets one, after host and port.
    if (row.Program == "storescu") command.push_back(sample_);
    CommandResult result = RunProgram(command, 60);
    EXPECT_EQ(0, result.ExitCode) << result.Out << result.Err;
    // Finish comes before the checks, since provider is filled while the loop is serving.
    loop.Finish();
    EXPECT_EQ(0, provider.Unanswered);
    if (row.Program == "storescu") {
      ASSERT_EQ(1u, provider.Store.Kept.size());
      PDU_Service loader;
      std::unique_ptr<DICOMDataObject> image(loader.LoadDICOMFile(sample_.c_str()));
      EXPECT_EQ(DataSetRows(provider.Store.Kept[0]), DataSetRows(image.get()));
    }
  }
}

// The installed examples' sender, as a user of the library would build it.
TEST_F(TLSWithDCMTK, ExampleSenderStoresOneFileIntoStorescp) {
  // Runs the sender twice against one storescp that requires a certificate: first with the
  // client's certificate and key, then with those two arguments left off, which must end in exit
  // code 1 and the exact reason.
  std::string directory = MakeTempDir("tls-example");
  BackgroundProgram storescp;
  StartStorescp(storescp, pki_.Server, "-rc", directory);
  CommandResult sent = RunProgram({std::string(DIMSEKIT_BUILD_DIR) + "/examples/send_file_tls", sample_, "127.0.0.1",
                                   std::to_string(port_), pki_.CA, pki_.Client.Certificate, pki_.Client.Key},
                                  60);
  EXPECT_EQ(0, sent.ExitCode) << sent.Out << sent.Err;
  // TLS 1.3 cipher suite names start with "TLS_", so this prefix pins both the version and the
  // start of the suite's name.
  EXPECT_EQ(0u, sent.Out.rfind("TLSv1.3 TLS_", 0)) << sent.Out;
  EXPECT_NE(std::string::npos, sent.Out.find("\nstored\n")) << sent.Out;
  CommandResult refused = RunProgram({std::string(DIMSEKIT_BUILD_DIR) + "/examples/send_file_tls", sample_,
                                      "127.0.0.1", std::to_string(port_), pki_.CA},
                                     60);
  EXPECT_EQ(1, refused.ExitCode);
  EXPECT_EQ("cannot associate: TLS: the server requires a certificate from this end\n", refused.Err);
  storescp.Stop();
  std::filesystem::remove_all(directory);
}

// This toolkit's user against storescp +tls that it cannot agree with: the
// reason Connect leaves in the Socket.
TEST_F(TLSWithDCMTK, ToolkitUserSaysWhyStorescpIsRefused) {
  struct Row {
    const char* Name;
    const TestPKI::Pair* ServerPair;  // null: storescp without TLS
    const char* StorescpPeerOption;
    bool CheckHost;
    std::string Reason;
  };
  // The reasons are compared whole, so a change of wording in the toolkit shows up here. The host
  // name check is on only in the row whose certificate is for another host; the client presents no
  // certificate in any row, which is what the -rc row relies on.
  const Row rows[] = {
      {"expired server certificate", &pki_.Expired, "-ic", false, "TLS: the server's certificate has expired"},
      {"server certificate of another CA", &pki_.Stranger, "-ic", false,
       "TLS: the server's certificate is not signed by a trusted CA"},
      {"server certificate for another host", &pki_.Elsewhere, "-ic", true,
       "TLS: the server's certificate does not name address 127.0.0.1"},
      {"storescp requires a client certificate", &pki_.Server, "-rc", false,
       "TLS: the server requires a certificate from this end"},
      {"storescp without TLS", nullptr, "", false,
       "TLS: the server ended the connection without a TLS answer (not a TLS port?)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    std::string directory = MakeTempDir("tls-refused");
    BackgroundProgram storescp;
    if (row.ServerPair) {
      StartStorescp(storescp, *row.ServerPair, row.StorescpPeerOption, directory);
    } else {
      // StartStorescp always adds TLS options, so the plain storescp is started by hand and port_
      // set here.
      port_ = FreePort();
      ASSERT_TRUE(storescp.Start({"storescp", "-od", directory, std::to_string(port_)}));
      ASSERT_TRUE(WaitForPort(port_, WaitSeconds));
    }
    PDU_Service user;
    user.Link.TLS = Context(TLSContext::Client, nullptr, pki_.CA, TLSVerifyByRole, row.CheckHost);
    EXPECT_FALSE(ConnectUser(user, std::to_string(port_).c_str(), {VerificationUID}, "OURUSER", "STORESCP"));
    EXPECT_EQ(row.Reason, user.Link.FailureReason());
    storescp.Stop();
    std::filesystem::remove_all(directory);
  }
}

// One acceptor, peers one after another: each refused one leaves its reason
// (and a level 3 report), and the acceptor goes on to the next.
TEST_F(TLSWithDCMTK, ToolkitAcceptorSaysWhyEachPeerIsRefusedAndServesTheNext) {
  struct Row {
    const char* Name;
    std::vector<std::string> Options;  // of echoscu, or of storescu when Store
    bool Store;
    std::string Reason;  // "" for the peer that is served
  };
  // The peer to be served stands last: its success shows that the acceptor still works after five
  // refusals.
  const Row rows[] = {
      {"storescu without TLS", {}, true, "TLS: the client does not speak TLS"},
      {"echoscu with an expired certificate", DCMTKPresenting(&pki_.Expired, pki_.CA), false,
       "TLS: the client's certificate has expired"},
      {"echoscu with a certificate of another CA", DCMTKPresenting(&pki_.Stranger, pki_.CA), false,
       "TLS: the client's certificate is not signed by a trusted CA"},
      {"echoscu without a certificate", DCMTKPresenting(nullptr, pki_.CA), false, "TLS: the client sent no certificate"},
      {"echoscu trusting another CA", DCMTKPresenting(&pki_.Client, pki_.OtherCA), false,
       "TLS: the client does not trust this end's certificate (unknown CA)"},
      {"echoscu as it should be", DCMTKPresenting(&pki_.Client, pki_.CA), false, ""},
  };
  ReportRecorder reports;
  Socket listener;
  const std::string port = std::to_string(FreePort());
  // Listening starts before the thread and the first program, so an early connection waits in the
  // queue until Accept takes it.
  ASSERT_EQ(1, listener.Listen(port.c_str()));
  auto context = Context(TLSContext::Server, &pki_.Server, pki_.CA, TLSVerifyRequire);
  // Only the acceptor thread appends, and the test reads after join, so no lock is needed.
  std::vector<std::string> reasons;
  std::thread acceptor([&] {
    // One Accept per row and one program run at a time keep reasons[i] matched to rows[i]. If
    // Accept fails, the thread ends early and the size check after join reports it.
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
      if (!listener.Accept()) return;
      // A new PDU_Service for each peer, so a refused connection leaves no state or reason behind
      // for the next.
      PDU_Service pdu;
      pdu.Link.TLS = context;
      // Keeps a peer that goes silent from holding this thread, and with it the join,
      // indefinitely.
      pdu.Link.SetReceiveTimeout(WaitSeconds);
      if (pdu.AcceptConnection(listener.TakeDataSocket())) {
        EchoStoreProvider provider;
        provider.Serve(pdu);
      }
      // Recorded whether or not the peer was served; after a served one the reason must be empty.
      reasons.push_back(pdu.Link.FailureReason());
    }
  });
  std::vector<int> exits;
  for (const Row& row : rows) {
    std::vector<std::string> command = {row.Store ? "storescu" : "echoscu", "-aec", "PROVIDER"};
    command.insert(command.end(), row.Options.begin(), row.Options.end());
    command.insert(command.end(), {LoopbackHost, port});
    if (row.Store) command.push_back(sample_);
    exits.push_back(RunProgram(command, 60).ExitCode);
  }
  acceptor.join();
  ASSERT_EQ(sizeof rows / sizeof rows[0], reasons.size());
  for (size_t i = 0; i < reasons.size(); ++i) {
    SCOPED_TRACE(rows[i].Name);
    EXPECT_EQ(rows[i].Reason, reasons[i]);
    if (rows[i].Reason.empty()) {
      EXPECT_EQ(0, exits[i]);
    } else {
      EXPECT_NE(0, exits[i]);
      // The recorder puts the level before the text, as in "3: TLS: the client sent no
      // certificate".
      EXPECT_TRUE(reports.Has("3: " + rows[i].Reason)) << rows[i].Reason;
    }
  }
}

}  // namespace dimsekit
