// TLS channels on loopback: both ends driven by one thread through calls
// that never wait (the handshake, partial sends of a large block, the end
// of the peer), the profile as an independent client (openssl s_client)
// finds it, and contexts that cannot be made, each with its reason.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/test_pki.h"
#include <dimsekit/platform/byte_channel.h>
#include <dimsekit/platform/socket_posix.h>
#include <dimsekit/platform/tls_context.h>
#include <dimsekit/platform/tls_profile.h>

namespace dimsekit {

namespace {

// Each polling loop below takes its own deadline from this, on the steady clock, so a stalled peer
// ends in a failed check and not in a test that hangs.
const auto Patience = std::chrono::seconds(20);

// A listening socket on a free port of every local address.
struct Listener {
  // 0 stands for no socket: the constructor puts it back when bind or listen fails, and SetUp
  // stops the test on it.
  int Handle = 0;
  int Port = 0;
  Listener() {
    Port = FreePort();
    Handle = PlatformStreamSocket();
    // Must come before the bind, which is where address reuse takes effect.
    PlatformSetReuseAddress(Handle);
    // Once listen succeeds the kernel completes incoming connections by itself and queues them.
    // That lets one thread call ConnectTo first and Accept afterwards.
    if (PlatformBindAny(Handle, PlatformHostToNetwork16(static_cast<uint16_t>(Port))) != 0 ||
        PlatformListen(Handle, 5) != 0) {
      PlatformCloseSocket(Handle);
      Handle = 0;
    }
  }
  ~Listener() { PlatformCloseSocket(Handle); }
  int Accept() { return PlatformAccept(Handle, nullptr); }
};

// Connects over loopback and returns the handle, which the caller then owns, or 0 on failure;
// callers check for a value above 0.
int ConnectTo(int port) {
  uint32_t loopback = 0;
  PlatformDottedAddress("127.0.0.1", &loopback);
  int handle = PlatformStreamSocket();
  if (PlatformConnect(handle, loopback, PlatformHostToNetwork16(static_cast<uint16_t>(port))) != 0) {
    PlatformCloseSocket(handle);
    return 0;
  }
  return handle;
}

// Makes a context and records a failure together with the reason Create gave. EXPECT is used
// because gtest's ASSERT macros need a function that returns void.
std::shared_ptr<const TLSContext> Context(TLSContext::Role role, const TLSSettings& settings) {
  std::string reason;
  std::shared_ptr<const TLSContext> context = TLSContext::Create(role, settings, &reason);
  EXPECT_NE(nullptr, context) << reason;
  return context;
}

TLSSettings ServerSettings(const TestPKI::Pair& pair) {
  TLSSettings settings;
  settings.Certificate = pair.Certificate;
  settings.Key = pair.Key;
  return settings;
}

// The authorities may be one file or a folder of them; the tests pass both kinds. No certificate
// is set, so the client stays anonymous.
TLSSettings ClientTrusting(const std::string& authorities) {
  TLSSettings settings;
  settings.Authorities = authorities;
  return settings;
}

// Waits a little for what a channel wants, so the loops below do not spin.
void WaitFor(ByteChannel& channel) { PlatformWaitReady(channel.Handle(), channel.Wants(), 0, 10); }

// Drives both handshakes from one thread: 1 when both are open, -1 when
// either failed (the other is left as it stands).
int HandshakeBoth(ByteChannel& client, ByteChannel& server) {
  const auto deadline = std::chrono::steady_clock::now() + Patience;
  // Both ends start as "nothing waiting", which is neither open (1) nor failed (-1), so each gets
  // its first call.
  int a = PlatformNothingWaiting, b = PlatformNothingWaiting;
  while (std::chrono::steady_clock::now() < deadline) {
    // The ends take turns because each needs bytes the other has yet to send; a call that blocked
    // here would stop the only thread. An end that has reported 1 is not called again.
    if (a != 1) a = client.Handshake();
    if (b != 1) b = server.Handshake();
    if (a == -1 || b == -1) return -1;
    if (a == 1 && b == 1) return 1;
    if (a != 1) WaitFor(client);
    if (b != 1) WaitFor(server);
  }
  // Running out of time gives the same -1 as a failed handshake.
  return -1;
}

// Sends all of bytes from one channel while the other receives them.
std::string Carry(ByteChannel& from, ByteChannel& to, const std::string& bytes) {
  std::string received;
  std::vector<char> block(65536);
  size_t sent = 0;
  const auto deadline = std::chrono::steady_clock::now() + Patience;
  // Sending and receiving alternate until the byte counts match. Sending everything first would
  // stall once the socket buffers were full, as nobody would be emptying them.
  while (received.size() < bytes.size() && std::chrono::steady_clock::now() < deadline) {
    if (sent < bytes.size()) {
      // Offers all that remains. A partial send moves the start forward; when nothing was taken,
      // the next round passes the same pointer and length again.
      int taken = from.SendWaiting(bytes.data() + sent, static_cast<uint32_t>(bytes.size() - sent));
      if (taken == -1) break;
      if (taken > 0) sent += static_cast<size_t>(taken);
    }
    int got = to.ReceiveWaiting(block.data(), static_cast<uint32_t>(block.size()));
    if (got > 0) received.append(block.data(), static_cast<size_t>(got));
    // The end of the peer (0) or a fault (-1) stops the loop early, so the caller gets a short
    // string and its comparison fails.
    if (got == 0 || got == -1) break;
    if (got == PlatformNothingWaiting) WaitFor(to);
  }
  return received;
}

// Receives until a result other than "nothing yet" comes; returns it.
int ReceiveOutcome(ByteChannel& channel) {
  // Room for one byte is enough: callers look for 0, the end, and stray data would show as 1.
  char byte;
  const auto deadline = std::chrono::steady_clock::now() + Patience;
  while (std::chrono::steady_clock::now() < deadline) {
    int got = channel.ReceiveWaiting(&byte, 1);
    if (got != PlatformNothingWaiting) return got;
    WaitFor(channel);
  }
  // Time ran out. This value differs from 0, so a silent peer is not mistaken for one that ended.
  return PlatformNothingWaiting;
}

// Looks for version and suite as a pair, such as "TLSv1.3 TLS_AES_128_GCM_SHA256"; a suite of the
// profile reported under the other version does not match.
bool InProfile(const std::string& protection) {
  for (const TLSCipherSuite& suite : TLSProfileSuites) {
    const std::string version = suite.Version == TLSVersion13 ? "TLSv1.3 " : "TLSv1.2 ";
    if (protection == version + suite.StandardName) return true;
  }
  return false;
}

// Gives each test its own listener and one pair of channels. A test makes its contexts, calls
// Connect, and then drives the handshake itself, since Connect leaves both channels before it.
class TLSChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checked before the certificates' Error, so a machine without the program reports a skip and
    // not a failure.
    if (!HaveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
    ASSERT_EQ("", TestCertificates().Error);
    ASSERT_NE(0, listener_.Handle);
  }

  // A client channel connected to listener_ and the server channel that accepted it.
  void Connect(const TLSContext& client, const TLSContext& server, const std::string& host = "localhost") {
    int connected = ConnectTo(listener_.Port);
    ASSERT_GT(connected, 0);
    int accepted = listener_.Accept();
    ASSERT_GT(accepted, 0);
    // The channel takes over the handle and closes it when destroyed, unless ReleaseHandle is
    // called. A second Connect in the same test replaces, and so closes, the earlier pair.
    client_ = client.Wrap(connected, host);
    server_ = server.Wrap(accepted, "");
    ASSERT_NE(nullptr, client_);
    ASSERT_NE(nullptr, server_);
  }

  const TestPKI& pki_ = TestCertificates();
  Listener listener_;
  // Declared after listener_, so the channels are destroyed before the listening socket closes.
  std::unique_ptr<ByteChannel> client_, server_;
};

}  // namespace

// Trusts the authorities through a folder, where the other channel tests name the CA file, so both
// ways of giving them go through a real handshake.
TEST_F(TLSChannelTest, HandshakeOpensBothEndsInTheProfileAndCarriesBytesBothWays) {
  auto server = Context(TLSContext::Server, ServerSettings(pki_.Server));
  auto client = Context(TLSContext::Client, ClientTrusting(pki_.CAFolder));
  Connect(*client, *server);
  EXPECT_EQ("", client_->Protection()) << "nothing is open before the handshake";
  ASSERT_EQ(1, HandshakeBoth(*client_, *server_)) << client_->FailureReason() << " / " << server_->FailureReason();
  EXPECT_EQ(1, client_->Secure());
  EXPECT_EQ(client_->Protection(), server_->Protection());
  // rfind with position 0 can match at the start alone, so a result of 0 means the text begins
  // with this version.
  EXPECT_EQ(0u, client_->Protection().rfind("TLSv1.3 ", 0)) << client_->Protection();
  EXPECT_TRUE(InProfile(client_->Protection())) << client_->Protection();

  EXPECT_EQ(0, server_->Readable()) << "nothing was sent yet";
  // Far more than one record and than the socket buffers: partial sends.
  std::string large(3 * 1024 * 1024 + 17, '\0');
  // Neighbouring bytes differ by 16 or 17 (i = 1, 2, 3 give 16, 32, 49; the cast keeps the low
  // eight bits), so a lost or doubled byte shows in the comparison.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 131) >> 3);
  // Compared inside EXPECT_TRUE, which keeps three megabytes of text out of a failure message.
  EXPECT_TRUE(Carry(*client_, *server_, large) == large);
  EXPECT_EQ("A-RELEASE-RP", Carry(*server_, *client_, "A-RELEASE-RP"));

  ASSERT_EQ(12, client_->SendWaiting("a small PDU.", 12));
  // The bytes may not have arrived yet, so this polls; the count bounds the loop if they never do.
  for (int i = 0; i < 2000 && !server_->Readable(); ++i) WaitFor(*server_);
  EXPECT_EQ(1, server_->Readable());
  char text[32];
  // The buffer has room for 32, yet 12 come back: the call returns what is there and does not wait
  // to fill it.
  ASSERT_EQ(12, server_->ReceiveWaiting(text, sizeof text));
  EXPECT_EQ("a small PDU.", std::string(text, 12));
  EXPECT_EQ(0, server_->Readable());
}

TEST_F(TLSChannelTest, FinishOrAPlainCloseIsTheEndForThePeer) {
  auto server = Context(TLSContext::Server, ServerSettings(pki_.Server));
  auto client = Context(TLSContext::Client, ClientTrusting(pki_.CA));
  Connect(*client, *server);
  ASSERT_EQ(1, HandshakeBoth(*client_, *server_));
  client_->Finish();  // close_notify
  EXPECT_EQ(0, ReceiveOutcome(*server_));
  // A loop that receives only when Readable says so therefore still gets to see the end.
  EXPECT_EQ(1, server_->Readable()) << "the end stays readable";

  // Uses the same listener again for a fresh connection; the finished pair is dropped as the new
  // one is stored.
  Connect(*client, *server);
  ASSERT_EQ(1, HandshakeBoth(*client_, *server_));
  client_.reset();  // the connection closes without a close_notify
  EXPECT_EQ(0, ReceiveOutcome(*server_));
}

// No handshake is run, so the byte sent below goes out on the bare socket and tests the handle
// alone.
TEST_F(TLSChannelTest, ReleasedHandleIsLeftOpen) {
  auto server = Context(TLSContext::Server, ServerSettings(pki_.Server));
  auto client = Context(TLSContext::Client, ClientTrusting(pki_.CA));
  Connect(*client, *server);
  const int handle = client_->ReleaseHandle();
  client_.reset();
  EXPECT_EQ(1, PlatformSendWaiting(handle, "x", 1)) << "the handle is still open";
  // After ReleaseHandle the caller owns the handle, so the test has to close it.
  PlatformCloseSocket(handle);
}

// The profile as an independent client sees it: what it may negotiate and
// what the server refuses, with the server's reason.
TEST_F(TLSChannelTest, IndependentClientGetsOnlyTheProfile) {
  // One client offer and its outcome. An empty Protection marks a refused offer, and ServerReason
  // is compared in that case alone.
  struct Row {
    const char* Name;
    bool RSA;                       // the server has an RSA key (else EC)
    std::vector<std::string> Offer; // s_client's options
    const char* Protection;         // negotiated, or "" when refused
    const char* ServerReason;       // the server's reason when refused
  };
  // In s_client, -cipher governs TLS 1.2 and below and -ciphersuites governs TLS 1.3, hence the
  // different option in the CCM row. SECLEVEL=0 lets a current openssl offer TLS 1.0 and 1.1 at
  // all; otherwise the client could give up before the server had anything to refuse.
  const Row rows[] = {
      {"TLS 1.3", false, {"-tls1_3"}, "TLSv1.3 TLS_AES_128_GCM_SHA256", ""},
      {"TLS 1.2, server's preference", false, {"-tls1_2"}, "TLSv1.2 TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", ""},
      {"TLS 1.2 DHE with RSA", true, {"-tls1_2", "-cipher", "DHE-RSA-AES256-GCM-SHA384"},
       "TLSv1.2 TLS_DHE_RSA_WITH_AES_256_GCM_SHA384", ""},
      {"TLS 1.2 ECDHE with RSA", true, {"-tls1_2", "-cipher", "ECDHE-RSA-AES256-GCM-SHA384:AES128-GCM-SHA256"},
       "TLSv1.2 TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", ""},
      {"TLS 1.2 ChaCha20-Poly1305 with ECDSA", false, {"-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305"},
       "TLSv1.2 TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", ""},
      {"TLS 1.2 DHE ChaCha20-Poly1305 with RSA", true, {"-tls1_2", "-cipher", "DHE-RSA-CHACHA20-POLY1305"},
       "TLSv1.2 TLS_DHE_RSA_WITH_CHACHA20_POLY1305_SHA256", ""},
      {"TLS 1.1", false, {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, "",
       "TLS: no TLS version in common with the client (1.2 and 1.3 only)"},
      {"TLS 1.0", false, {"-tls1", "-cipher", "DEFAULT@SECLEVEL=0"}, "",
       "TLS: no TLS version in common with the client (1.2 and 1.3 only)"},
      {"RSA key exchange", true, {"-tls1_2", "-cipher", "AES128-GCM-SHA256"}, "",
       "TLS: no cipher suite in common with the client"},
      {"CBC cipher", false, {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA256"}, "",
       "TLS: no cipher suite in common with the client"},
      {"TLS 1.3 CCM", false, {"-tls1_3", "-ciphersuites", "TLS_AES_128_CCM_SHA256"}, "",
       "TLS: no cipher suite in common with the client"},
  };
  // Two contexts serve all rows. The key type decides which TLS 1.2 suites can be agreed on, so
  // each row picks the server that fits its offer.
  auto ec = Context(TLSContext::Server, ServerSettings(pki_.Server));
  auto rsa = Context(TLSContext::Server, ServerSettings(pki_.RSAServer));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    // -verify_return_error makes the client break off when the server's certificate does not
    // verify, so a row that opens also shows that the chain to the CA holds.
    std::vector<std::string> command = {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(listener_.Port),
                                        "-CAfile", pki_.CA, "-verify_return_error", "-servername", "localhost"};
    command.insert(command.end(), row.Offer.begin(), row.Offer.end());
    BackgroundProgram peer;
    ASSERT_TRUE(peer.Start(command));
    int accepted = listener_.Accept();
    ASSERT_GT(accepted, 0);
    std::unique_ptr<ByteChannel> channel = (row.RSA ? rsa : ec)->Wrap(accepted, "");
    int opened = PlatformNothingWaiting;
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    // Only the server end is driven here, as the client runs in its own process. On a timeout
    // opened keeps its starting value, which fails both the 1 and the -1 check below.
    while (opened == PlatformNothingWaiting && std::chrono::steady_clock::now() < deadline) {
      opened = channel->Handshake();
      if (opened == PlatformNothingWaiting) WaitFor(*channel);
    }
    if (*row.Protection) {
      EXPECT_EQ(1, opened) << channel->FailureReason();
      EXPECT_EQ(row.Protection, channel->Protection());
      EXPECT_TRUE(InProfile(channel->Protection()));
    } else {
      EXPECT_EQ(-1, opened);
      EXPECT_EQ(row.ServerReason, channel->FailureReason());
    }
    // Closes the connection before the wait, so that s_client sees its end and can exit.
    channel.reset();
    peer.Wait(10);
  }
}

TEST(TLSContextTest, ContextsThatCannotBeMadeSayWhy) {
  if (!HaveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
  const TestPKI& pki = TestCertificates();
  ASSERT_EQ("", pki.Error);
  // Made from the client's own key, so it belongs to the certificate used with it and the
  // encryption is the one thing wrong.
  const std::string encrypted = pki.Folder + "/encrypted.key";
  ASSERT_EQ(0, RunProgram({"openssl", "pkey", "-in", pki.Client.Key, "-aes256", "-passout", "pass:secret", "-out",
                           encrypted})
                   .ExitCode);
  // A folder that exists but holds nothing, which must give a different reason from a path that
  // does not exist.
  const std::string empty = MakeTempDir("no-authorities");
  struct Row {
    const char* Name;
    TLSContext::Role Role;
    TLSSettings Settings;
    std::string Reason;  // the reason starts so
  };
  // Builds the settings of a row. The lowest version defaults to 1.2, so only the row about that
  // limit passes another value.
  auto with = [](std::string certificate, std::string key, std::string authorities, int minimum = TLSVersion12) {
    TLSSettings settings;
    settings.Certificate = certificate;
    settings.Key = key;
    settings.Authorities = authorities;
    settings.MinimumVersion = minimum;
    return settings;
  };
  const Row rows[] = {
      {"server without certificate", TLSContext::Server, with("", "", ""), "a TLS server needs a certificate and its key"},
      {"certificate missing", TLSContext::Server, with("/nonexistent/server.pem", pki.Server.Key, ""),
       "cannot read /nonexistent/server.pem: No such file or directory"},
      {"key missing", TLSContext::Client, with(pki.Client.Certificate, "/nonexistent/client.key", ""),
       "cannot read /nonexistent/client.key: No such file or directory"},
      {"certificate file holds a key", TLSContext::Server, with(pki.Server.Key, pki.Server.Key, ""),
       "no certificate in " + pki.Server.Key},
      {"key of another certificate", TLSContext::Server, with(pki.Server.Certificate, pki.Client.Key, ""),
       "the key in " + pki.Client.Key + " does not belong to the certificate in " + pki.Server.Certificate},
      {"encrypted key", TLSContext::Client, with(pki.Client.Certificate, encrypted, ""),
       "no usable private key in " + encrypted + " (an encrypted key cannot be used)"},
      {"authorities file holds none", TLSContext::Client, with("", "", pki.Client.Key), "no CA certificate in " + pki.Client.Key},
      {"authorities folder holds none", TLSContext::Client, with("", "", empty), "no CA certificate in folder " + empty},
      {"authorities missing", TLSContext::Client, with("", "", "/nonexistent/ca.pem"),
       "cannot read /nonexistent/ca.pem: No such file or directory"},
      {"TLS 1.1 as the lowest", TLSContext::Client, with("", "", pki.CA, 0x0302), "the lowest TLS version must be 1.2 or 1.3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    std::string reason;
    EXPECT_EQ(nullptr, TLSContext::Create(row.Role, row.Settings, &reason));
    // Compared as a prefix, so Create may add detail after the expected text.
    EXPECT_EQ(0u, reason.rfind(row.Reason, 0)) << reason;
  }
  // The counterpart of the rows: a matching certificate and key with a folder of authorities do
  // make a context, so the refusals above come from what each row spoiled.
  std::string reason;
  EXPECT_NE(nullptr, TLSContext::Create(TLSContext::Client, with(pki.Client.Certificate, pki.Client.Key, pki.CAFolder), &reason))
      << reason;
}

}  // namespace dimsekit

namespace dimsekit {

namespace {

// The first record the client sends, as it came: its ClientHello.
std::string FirstRecord(int handle) {
  std::string bytes;
  char block[4096];
  const auto deadline = std::chrono::steady_clock::now() + Patience;
  while (std::chrono::steady_clock::now() < deadline) {
    // A record starts with a 5-byte header whose last two bytes hold the length, high byte first:
    // 02 00 means 512, so 517 bytes in all. 0 means the header is still incomplete. The casts keep
    // bytes of 80H and above from turning negative.
    const size_t whole = bytes.size() < 5 ? 0 : 5u + ((static_cast<uint8_t>(bytes[3]) << 8) | static_cast<uint8_t>(bytes[4]));
    if (whole && bytes.size() >= whole) return bytes;
    if (PlatformWaitReady(handle, PlatformWantRead, 0, 100) <= 0) continue;
    int got = PlatformReceive(handle, block, sizeof block);
    // On an end or a fault the bytes so far are returned; the caller's size checks catch a record
    // cut short.
    if (got <= 0) break;
    bytes.append(block, static_cast<size_t>(got));
  }
  return bytes;
}

}  // namespace

// The client's offer on the wire: the TLS 1.3 suites, then the TLS 1.2
// ones of the profile in its order, then the renegotiation signal.
TEST_F(TLSChannelTest, ClientHelloOffersExactlyTheProfile) {
  auto client = Context(TLSContext::Client, ClientTrusting(pki_.CA));
  int connected = ConnectTo(listener_.Port);
  ASSERT_GT(connected, 0);
  int accepted = listener_.Accept();
  ASSERT_GT(accepted, 0);
  client_ = client->Wrap(connected, "localhost");
  // Nobody answers on the accepted socket, so the first call sends the ClientHello and then has
  // nothing to read.
  ASSERT_EQ(PlatformNothingWaiting, client_->Handshake());
  const std::string record = FirstRecord(accepted);
  // No channel was wrapped around this handle, so it is closed by hand.
  PlatformCloseSocket(accepted);
  // Record header (5), handshake header (4), version (2), random (32), session id.
  ASSERT_GT(record.size(), 44u);
  EXPECT_EQ(0x16, record[0]) << "a handshake record";
  EXPECT_EQ(0x01, record[5]) << "a ClientHello";
  // 43 = 5 + 4 + 2 + 32 is where the session id's length byte stands; the suites' length follows
  // the id. With a 32-byte id, at is 43 + 1 + 32 = 76.
  size_t at = 43 + 1 + static_cast<uint8_t>(record[43]);
  ASSERT_GT(record.size(), at + 2);
  // Counts bytes, not suites: 13 entries of two bytes give 26, sent as 00 1a.
  const size_t length = (static_cast<uint8_t>(record[at]) << 8) | static_cast<uint8_t>(record[at + 1]);
  ASSERT_GE(record.size(), at + 2 + length);
  const std::string suites = record.substr(at + 2, length);
  // The explicit length is needed because the text holds zero bytes; without it the string would
  // end after 14 bytes, before 00 9e.
  const std::string expected("\x13\x01\x13\x02\x13\x03"
                             "\xc0\x2b\xc0\x2f\xc0\x2c\xc0\x30\x00\x9e\x00\x9f\xcc\xa9\xcc\xa8\xcc\xaa"
                             "\x00\xff",
                             26);
  // Equality of the whole list also fails on an extra suite or a changed order.
  EXPECT_EQ(expected, suites);
}

}  // namespace dimsekit
