// Socket with TLS on loopback, this toolkit at both ends: a client's Open
// that handshakes, an acceptor whose handshake runs with its first read, a
// connection handed to another thread with its TLS session, and every way
// the two ends can fail to agree, each with the reason both ends give.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/test_pki.h"
#include <dimsekit/model/error_report.h>
#include <dimsekit/net/socket.h>

namespace dimsekit {

namespace {

// Bounds reads and handshakes, so an end that gets no answer fails its test after 10 seconds
// instead of hanging it. The test of a silent server sets 1 second instead, because there the
// time-out itself is under test.
const int WaitSeconds = 10;
// An A-ABORT, as a plain DICOM acceptor answers bytes it cannot take.
const unsigned char AbortPDU[] = {0x07, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x02, 0x00};

// Guards Reports, because the acceptors run on their own threads and can report while the test's
// thread looks at the list.
std::mutex ReportsLock;
std::vector<std::string> Reports;

// Keeps a report as its level, a space and its text, so level 3 with "TLS: the client sent no
// certificate" becomes "3 TLS: the client sent no certificate". Text past 511 characters is cut
// off. The formatting needs no lock, as it touches locals only.
void CollectReport(int level, const char* format, int value) {
  char text[512];
  std::snprintf(text, sizeof text, format, value);
  std::lock_guard<std::mutex> hold(ReportsLock);
  Reports.push_back(std::to_string(level) + " " + text);
}

// Compares whole lines, level included, so the same text reported at another level does not count.
bool Reported(const std::string& line) {
  std::lock_guard<std::mutex> hold(ReportsLock);
  for (const std::string& report : Reports)
    if (report == line) return true;
  return false;
}

// Uses EXPECT because a function that returns a value cannot use ASSERT. A context that could not
// be made is recorded as a failure with its reason, and null still goes back to the caller.
std::shared_ptr<const TLSContext> Context(TLSContext::Role role, const TLSSettings& settings) {
  std::string reason;
  std::shared_ptr<const TLSContext> context = TLSContext::Create(role, settings, &reason);
  EXPECT_NE(nullptr, context) << reason;
  return context;
}

// Reads exactly count bytes; "" when a read failed first.
std::string ReadExactly(Socket& socket, size_t count) {
  std::string out;
  unsigned char block[4096];
  while (out.size() < count) {
    // Asks for no more than is still missing: with count 5 and 2 bytes in hand it asks for 3, so
    // bytes beyond count are left for a later read.
    int n = socket.ReadRaw(block, static_cast<uint32_t>(std::min(sizeof block, count - out.size())));
    if (n <= 0) return "";
    out.append(reinterpret_cast<char*>(block), static_cast<size_t>(n));
  }
  return out;
}

bool Send(Socket& socket, const std::string& bytes) {
  return socket.SendRaw(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<uint32_t>(bytes.size())) == 1;
}

// Gives each test a port, an emptied report list and CollectReport as the error handler. The
// certificates come from TestCertificates and are held by reference.
class TLSSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
    ASSERT_EQ("", pki_.Error);
    {
      // The list outlives a single test, so lines left by an earlier one would otherwise satisfy
      // Reported.
      std::lock_guard<std::mutex> hold(ReportsLock);
      Reports.clear();
    }
    previous_ = SetErrorHandler(CollectReport);
    port_ = std::to_string(FreePort());
  }
  void TearDown() override { SetErrorHandler(previous_); }

  // A null pair leaves Certificate and Key unset, which is how the tests make a client that has no
  // certificate to show.
  static TLSSettings Presenting(const TestPKI::Pair* pair, const std::string& authorities = "") {
    TLSSettings settings;
    if (pair) {
      settings.Certificate = pair->Certificate;
      settings.Key = pair->Key;
    }
    settings.Authorities = authorities;
    return settings;
  }

  const TestPKI& pki_ = TestCertificates();
  // Stays null when SetUp skips or fails early; GoogleTest runs TearDown even then, so the field
  // needs a defined value.
  ErrorHandler previous_ = nullptr;
  std::string port_;
};

}  // namespace

// Open returns only once the handshake is done, and the acceptor does its part of that inside
// ReadExactly. The two ends therefore have to run at the same time, hence the server thread.
TEST_F(TLSSocketTest, OpenHandshakesAndTheAcceptorsFirstReadAnswers) {
  Socket listener;
  listener.TLS = Context(TLSContext::Server, Presenting(&pki_.Server));
  ASSERT_EQ(1, listener.Listen(port_.c_str()));
  std::string serverGot, serverProtection;
  std::thread server([&] {
    if (!listener.Accept()) return;
    listener.SetReceiveTimeout(WaitSeconds);
    EXPECT_EQ("", listener.Protection()) << "the handshake waits for the first read";
    serverGot = ReadExactly(listener, 5);
    serverProtection = listener.Protection();
    Send(listener, "pong!");
  });
  Socket client;
  client.TLS = Context(TLSContext::Client, Presenting(nullptr, pki_.CA));
  client.SetReceiveTimeout(WaitSeconds);
  ASSERT_EQ(1, client.Open("localhost", port_.c_str())) << client.FailureReason();
  EXPECT_EQ("", std::string(client.FailureReason()));
  // rfind with position 0 can match only at the very start, so this is a prefix test: the protocol
  // version, then the beginning of the cipher suite's name.
  EXPECT_EQ(0u, client.Protection().rfind("TLSv1.3 TLS_", 0)) << client.Protection();
  ASSERT_TRUE(Send(client, "ping!"));
  EXPECT_EQ("pong!", ReadExactly(client, 5));
  // The server thread writes serverGot and serverProtection without a lock; they may be read only
  // after this join.
  server.join();
  EXPECT_EQ("ping!", serverGot);
  EXPECT_EQ(client.Protection(), serverProtection);
  client.Close();
  EXPECT_EQ("", client.Protection());

  Socket misused;
  misused.TLS = listener.TLS;
  EXPECT_EQ(0, misused.Open("127.0.0.1", port_.c_str()));
  EXPECT_EQ("TLS: a server's context cannot connect", std::string(misused.FailureReason()));
}

// The kernel completes the TCP connection from the backlog without any Accept, so Open gets past
// the connect and waits in the handshake. This shows that the receive time-out covers that wait
// too.
TEST_F(TLSSocketTest, ServerThatNeverAnswersTheHandshakeFailsOpenWithinTheTimeOut) {
  Socket silent;
  ASSERT_EQ(1, silent.Listen(port_.c_str()));  // accepts in the backlog, never reads
  Socket client;
  client.TLS = Context(TLSContext::Client, Presenting(nullptr, pki_.CA));
  client.SetReceiveTimeout(1);
  EXPECT_EQ(0, client.Open("127.0.0.1", port_.c_str()));
  EXPECT_EQ("TLS: the server did not finish the handshake in time", std::string(client.FailureReason()));
}

TEST_F(TLSSocketTest, ConnectionHandedToAnotherThreadKeepsItsSession) {
  Socket listener;
  listener.TLS = Context(TLSContext::Server, Presenting(&pki_.Server));
  ASSERT_EQ(1, listener.Listen(port_.c_str()));
  std::unique_ptr<ByteChannel> handed;
  std::string firstThreadGot, secondThreadGot;
  std::thread first([&] {
    if (!listener.Accept()) return;
    listener.SetReceiveTimeout(WaitSeconds);
    firstThreadGot = ReadExactly(listener, 5);
    // Moves the connection out of the listener together with its TLS state, which leaves the
    // listener not connected, as checked below.
    handed = listener.TakeChannel();
  });
  Socket client;
  client.TLS = Context(TLSContext::Client, Presenting(nullptr, pki_.CA));
  client.SetReceiveTimeout(WaitSeconds);
  ASSERT_EQ(1, client.Open("127.0.0.1", port_.c_str())) << client.FailureReason();
  ASSERT_TRUE(Send(client, "first"));
  // The join makes it valid to look at handed and firstThreadGot here, and guarantees the channel
  // was taken before more bytes are sent.
  first.join();
  ASSERT_NE(nullptr, handed);
  EXPECT_EQ(1, handed->Secure());
  EXPECT_EQ(0, listener.Connected);
  // Sent while no thread is reading; the bytes wait in the connection until the adopting Socket
  // reads them, so nothing may be lost in the handover.
  ASSERT_TRUE(Send(client, "again"));
  std::thread second([&] {
    Socket served;
    served.SetReceiveTimeout(WaitSeconds);
    ASSERT_EQ(1, served.Adopt(std::move(handed)));
    // Reading client from this thread is fine because the test's thread does nothing but wait in
    // join meanwhile.
    EXPECT_EQ(client.Protection(), served.Protection()) << "the session goes on, it is not made again";
    secondThreadGot = ReadExactly(served, 5);
    Send(served, "reply");
  });
  second.join();
  EXPECT_EQ("first", firstThreadGot);
  EXPECT_EQ("again", secondThreadGot);
  EXPECT_EQ("reply", ReadExactly(client, 5));
}

// Each way the two ends may fail to agree: what the client's Socket and the
// acceptor's Socket say (FailureReason, and the acceptor's level 3 report).
TEST_F(TLSSocketTest, EachFailureGivesBothEndsItsReason) {
  // One pairing of acceptor and client. The "wrong host name" rows use the same certificate and
  // differ in CheckHost, which shows that the name matters only when checking is asked for.
  struct Row {
    const char* Name;
    const TestPKI::Pair* ServerPair;  // null: the acceptor speaks plain TCP (and answers with an A-ABORT)
    TLSVerify ServerVerify;
    bool ClientTLS;
    const TestPKI::Pair* ClientPair;  // null: the client has no certificate
    std::string ClientAuthorities;
    bool CheckHost;
    const char* Host;
    std::string ClientReason;  // "" when the exchange goes through
    std::string ServerReason;
  };
  const Row rows[] = {
      {"expired server certificate", &pki_.Expired, TLSVerifyByRole, true, nullptr, pki_.CA, false, "127.0.0.1",
       "TLS: the server's certificate has expired", "TLS: the client refused this end's certificate as expired"},
      {"server certificate of another CA", &pki_.Stranger, TLSVerifyByRole, true, nullptr, pki_.CA, false, "127.0.0.1",
       "TLS: the server's certificate is not signed by a trusted CA",
       "TLS: the client does not trust this end's certificate (unknown CA)"},
      {"wrong host name, checked", &pki_.Elsewhere, TLSVerifyByRole, true, nullptr, pki_.CA, true, "localhost",
       "TLS: the server's certificate does not name host localhost", "TLS: the client refused this end's certificate"},
      {"wrong address, checked", &pki_.Elsewhere, TLSVerifyByRole, true, nullptr, pki_.CA, true, "127.0.0.1",
       "TLS: the server's certificate does not name address 127.0.0.1", "TLS: the client refused this end's certificate"},
      {"wrong host name, not checked", &pki_.Elsewhere, TLSVerifyByRole, true, nullptr, pki_.CA, false, "localhost", "",
       ""},
      {"right host name, checked", &pki_.Server, TLSVerifyByRole, true, nullptr, pki_.CAFolder, true, "localhost", "", ""},
      {"no client certificate, required", &pki_.Server, TLSVerifyRequire, true, nullptr, pki_.CA, false, "127.0.0.1",
       "TLS: the server requires a certificate from this end", "TLS: the client sent no certificate"},
      {"no client certificate, asked for", &pki_.Server, TLSVerifyPeer, true, nullptr, pki_.CA, false, "127.0.0.1", "", ""},
      {"client certificate, required", &pki_.Server, TLSVerifyRequire, true, &pki_.Client, pki_.CA, false, "127.0.0.1", "",
       ""},
      {"expired client certificate", &pki_.Server, TLSVerifyRequire, true, &pki_.Expired, pki_.CA, false, "127.0.0.1",
       "TLS: the server refused this end's certificate as expired", "TLS: the client's certificate has expired"},
      {"client certificate of another CA", &pki_.Server, TLSVerifyPeer, true, &pki_.Stranger, pki_.CA, false,
       "127.0.0.1", "TLS: the server does not trust this end's certificate (unknown CA)",
       "TLS: the client's certificate is not signed by a trusted CA"},
      {"plain client on a TLS port", &pki_.Server, TLSVerifyByRole, false, nullptr, "", false, "127.0.0.1", "",
       "TLS: the client does not speak TLS"},
      {"TLS client on a plain port", nullptr, TLSVerifyByRole, true, nullptr, pki_.CA, false, "127.0.0.1",
       "TLS: the server does not speak TLS", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    port_ = std::to_string(FreePort());
    Socket listener;
    if (row.ServerPair) {
      // The acceptor always gets the test CA, so whether a client's certificate is asked for or
      // judged depends on ServerVerify alone.
      TLSSettings settings = Presenting(row.ServerPair, pki_.CA);
      settings.Verify = row.ServerVerify;
      listener.TLS = Context(TLSContext::Server, settings);
    }
    ASSERT_EQ(1, listener.Listen(port_.c_str()));
    std::string serverGot, serverReason;
    std::thread server([&] {
      if (!listener.Accept()) return;
      listener.SetReceiveTimeout(WaitSeconds);
      unsigned char block[512];
      // This first read also runs the handshake on a TLS listener, so a failure to agree shows up
      // here as n <= 0 with the reason set.
      int n = listener.ReadRaw(block, sizeof block);
      if (n > 0) serverGot.assign(reinterpret_cast<char*>(block), static_cast<size_t>(n));
      // Copied straight after the read, before the answer or Close can affect it.
      serverReason = listener.FailureReason();
      if (!row.ServerPair) {
        listener.SendRaw(AbortPDU, sizeof AbortPDU);
      } else if (n > 0) {
        Send(listener, "pong!");
      }
      // Closing ends the client's wait at once when no answer was sent, as for a plain client on a
      // TLS port, instead of letting it run into its time-out.
      listener.Close();
    });
    Socket client;
    client.SetReceiveTimeout(WaitSeconds);
    if (row.ClientTLS) {
      TLSSettings settings = Presenting(row.ClientPair, row.ClientAuthorities);
      settings.CheckHostName = row.CheckHost;
      client.TLS = Context(TLSContext::Client, settings);
    }
    std::string clientGot;
    // Open may succeed although the acceptor goes on to refuse the client; the refusal then
    // surfaces in Send or ReadExactly. That is why FailureReason is compared only after the whole
    // exchange.
    if (client.Open(row.Host, port_.c_str()) && Send(client, "ping!")) clientGot = ReadExactly(client, 5);
    server.join();
    // A TLS 1.3 server judges the client's certificate after the client has
    // finished its handshake; when the client's first bytes reach a server
    // that has already closed, the reset can overtake the alert, and then
    // the client knows only that its certificate was refused.
    const bool serverJudgedClient = row.ClientPair && !row.ClientReason.empty();
    // The shorter text is accepted only where a client certificate was shown and refused. "expired
    // client certificate" may thus end with either text, while "no client certificate, required"
    // has a null ClientPair and must match its row exactly.
    if (!(serverJudgedClient && client.FailureReason() == std::string("TLS: the server refused this end's certificate"))) {
      EXPECT_EQ(row.ClientReason, client.FailureReason());
    }
    EXPECT_EQ(row.ServerReason, serverReason);
    if (!row.ServerReason.empty()) {
      EXPECT_TRUE(Reported("3 " + row.ServerReason)) << "the acceptor reports why at level 3";
    }
    // Both reasons must be empty for the exchange to count as agreed. "plain client on a TLS port"
    // has an empty ClientReason and "TLS client on a plain port" an empty ServerReason, yet
    // neither carries the two messages through.
    if (row.ClientReason.empty() && row.ServerReason.empty()) {
      EXPECT_EQ("ping!", serverGot);
      EXPECT_EQ("pong!", clientGot);
    }
  }
}

}  // namespace dimsekit
