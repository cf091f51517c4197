// Sockets of either family: with a connect time-out set, Open takes IPv6
// literals (bracketed or not) and gives up on a peer that does not answer
// in time; Listen with a BindAddress listens there only. Without the
// time-out Open reads hosts as it always did (IPv4 only).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/support/full_backlog.h"
#include "tests/support/process.h"
#include <dimsekit/net/socket.h>

namespace dimsekit {

namespace {

bool HaveIPv6Loopback() {
  int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (probe < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  bool bound = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return bound;
}

TEST(SocketEndpoints, ConnectsToAnIPv6ListenerWithOrWithoutBrackets) {
  if (!HaveIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  Socket listener;
  std::snprintf(listener.BindAddress, sizeof listener.BindAddress, "::1");
  const std::string port = std::to_string(FreePort());
  ASSERT_TRUE(listener.Listen(port.c_str())) << listener.FailureReason();
  sockaddr_in6 bound{};
  socklen_t size = sizeof bound;
  ASSERT_EQ(::getsockname(listener.ListenSocket, reinterpret_cast<sockaddr*>(&bound), &size), 0);
  EXPECT_EQ(bound.sin6_family, AF_INET6);
  for (const char* host : {"::1", "[::1]"}) {
    Socket client;
    client.ConnectTimeout = 5;
    EXPECT_TRUE(client.Open(host, port.c_str())) << host << ": " << client.FailureReason();
    EXPECT_STREQ(client.FailureReason(), "");
  }
  Socket oldWay;
  EXPECT_FALSE(oldWay.Open("::1", port.c_str()));
  EXPECT_STREQ(oldWay.FailureReason(), "host not found");
}

TEST(SocketEndpoints, GivesUpOnAPeerThatDoesNotAnswerInTime) {
  FullBacklog peer;
  Socket client;
  client.ConnectTimeout = 1;
  EXPECT_FALSE(client.Open("127.0.0.1", std::to_string(peer.Port).c_str()));
  EXPECT_STREQ(client.FailureReason(), "Connection timed out");
}

TEST(SocketEndpoints, ListensOnlyWhereItIsToldAndSaysWhyNot) {
  Socket elsewhere;
  std::snprintf(elsewhere.BindAddress, sizeof elsewhere.BindAddress, "192.0.2.1");  // no address of this machine
  const std::string port = std::to_string(FreePort());
  EXPECT_FALSE(elsewhere.Listen(port.c_str()));
  EXPECT_STREQ(elsewhere.FailureReason(), "Cannot assign requested address");
  Socket unknown;
  std::snprintf(unknown.BindAddress, sizeof unknown.BindAddress, "nowhere.invalid");
  EXPECT_FALSE(unknown.Listen(port.c_str()));
  EXPECT_STREQ(unknown.FailureReason(), "host not found");
}

}  // namespace

}  // namespace dimsekit
