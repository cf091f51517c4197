// One TLS context shared by many threads that shake hands at the same
// moment, as a relay's or a sender's associations do: each handshake is
// whole, and (under ThreadSanitizer) none of them writes what another
// reads in the certificates the contexts share. Every round takes fresh
// contexts, since what a certificate keeps is made on its first use.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_pki.h"
#include <dimsekit/platform/byte_channel.h>
#include <dimsekit/platform/socket_posix.h>
#include <dimsekit/platform/tls_context.h>

namespace dimsekit {

namespace {

const int Rounds = 10;
const int Pairs = 8;

std::shared_ptr<const TLSContext> Make(TLSContext::Role role, const TLSSettings& settings) {
  std::string reason;
  std::shared_ptr<const TLSContext> context = TLSContext::Create(role, settings, &reason);
  EXPECT_NE(nullptr, context) << reason;
  return context;
}

// Both ends of one connection (a socket pair) driven to the end of their
// handshakes; true when both are open.
bool ShakeHands(const TLSContext& clientContext, const TLSContext& serverContext) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return false;
  std::unique_ptr<ByteChannel> client = clientContext.Wrap(ends[0], "");
  std::unique_ptr<ByteChannel> server = serverContext.Wrap(ends[1], "");
  if (!client || !server) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int a = PlatformNothingWaiting, b = PlatformNothingWaiting;
  while (std::chrono::steady_clock::now() < deadline) {
    if (a != 1) a = client->Handshake();
    if (b != 1) b = server->Handshake();
    if (a == -1 || b == -1) return false;
    if (a == 1 && b == 1) return true;
    if (a != 1) PlatformWaitReady(client->Handle(), client->Wants(), 0, 10);
    if (b != 1) PlatformWaitReady(server->Handle(), server->Wants(), 0, 10);
  }
  return false;
}

TEST(TLSSharedContext, FreshContextsShakeHandsOnManyThreadsAtOnce) {
  const TestPKI& pki = TestCertificates();
  ASSERT_EQ(pki.Error, "");
  TLSSettings serverSettings;
  serverSettings.Certificate = pki.Server.Certificate;
  serverSettings.Key = pki.Server.Key;
  TLSSettings clientSettings;
  clientSettings.Authorities = pki.CA;
  int open = 0;
  for (int round = 0; round < Rounds; ++round) {
    std::shared_ptr<const TLSContext> client = Make(TLSContext::Client, clientSettings);
    std::shared_ptr<const TLSContext> server = Make(TLSContext::Server, serverSettings);
    ASSERT_TRUE(client && server);
    std::atomic<int> waiting{Pairs}, opened{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < Pairs; ++i)
      threads.emplace_back([&] {
        // All start together, so that first uses meet.
        for (--waiting; waiting > 0;) std::this_thread::yield();
        if (ShakeHands(*client, *server)) ++opened;
      });
    for (std::thread& thread : threads) thread.join();
    open += opened;
  }
  EXPECT_EQ(open, Rounds * Pairs);
}

}  // namespace

}  // namespace dimsekit
