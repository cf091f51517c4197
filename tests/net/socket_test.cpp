// Socket on loopback: connect, listen and accept, reads with and without a
// wait, a peer that hangs up, lookups that fail, and the POSIX details the
// upper layers rely on (whole sends, no SIGPIPE, no handle 0, TCP_NODELAY,
// rebinding a port right after use).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include <dimsekit/model/error_report.h>
#include <dimsekit/net/socket.h>

namespace dimsekit {

namespace {

std::vector<std::string> Reports;

void CollectReport(int level, const char* format, int value) {
  char text[256];
  std::snprintf(text, sizeof text, format, value);
  Reports.push_back(std::to_string(level) + " " + text);
}

class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reports.clear();
    previous_ = SetErrorHandler(CollectReport);
    port_ = std::to_string(FreePort());
  }
  void TearDown() override { SetErrorHandler(previous_); }

  // Listener on port_, one client connected and accepted.
  void ConnectPair(Socket& listener, Socket& client) {
    ASSERT_EQ(1, listener.Listen(port_.c_str()));
    ASSERT_EQ(1, client.Open("127.0.0.1", port_.c_str()));
    ASSERT_EQ(1, listener.Accept());
  }

  // Reads exactly count bytes (bounded by the socket's own time-out).
  static std::string ReadAll(Socket& socket, size_t count) {
    std::string out;
    unsigned char block[4096];
    while (out.size() < count) {
      int n = socket.ReadRaw(block, static_cast<uint32_t>(std::min(sizeof block, count - out.size())));
      if (n <= 0) break;
      out.append(reinterpret_cast<char*>(block), n);
    }
    return out;
  }

  static int Option(int handle, int level, int name) {
    int value = 0;
    socklen_t size = sizeof value;
    getsockopt(handle, level, name, &value, &size);
    return value;
  }

  ErrorHandler previous_ = nullptr;
  std::string port_;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST_F(SocketTest, OpenListenAcceptExchangeAndReportThePeer) {
  Socket listener, client;
  ConnectPair(listener, client);
  EXPECT_TRUE(listener.Connected && listener.ListenActive);
  EXPECT_GT(listener.DataSocket, 0);
  EXPECT_GT(client.DataSocket, 0);
  ASSERT_EQ(1u, Reports.size());
  EXPECT_EQ("3 Connected by address: 0100007f", Reports[0]);

  const unsigned char hello[] = "hello";
  EXPECT_EQ(1, client.SendRaw(hello, 5));
  EXPECT_EQ("hello", ReadAll(listener, 5));
  EXPECT_EQ(1, listener.SendRaw(hello, 3));
  EXPECT_EQ("hel", ReadAll(client, 3));

  // Both connected ends send small pieces at once.
  EXPECT_NE(0, Option(client.DataSocket, IPPROTO_TCP, TCP_NODELAY));
  EXPECT_NE(0, Option(listener.DataSocket, IPPROTO_TCP, TCP_NODELAY));
  EXPECT_NE(0, Option(listener.ListenSocket, SOL_SOCKET, SO_REUSEADDR));

  EXPECT_EQ(1, client.Close());
  EXPECT_EQ(0, client.DataSocket);
  EXPECT_EQ(0, client.SendRaw(hello, 5));
  EXPECT_EQ(-1, client.ReadRaw(const_cast<unsigned char*>(hello), 5));
}

TEST_F(SocketTest, HostNameIsLookedUpAndPortTextIsANumber) {
  Socket listener, client;
  ASSERT_EQ(1, listener.Listen(port_.c_str()));
  ASSERT_EQ(1, client.Open("localhost", port_.c_str()));
  EXPECT_EQ(1, listener.Accept());
  EXPECT_EQ(1, client.ResolvePort("104"));
  EXPECT_EQ(104, ntohs(client.Service.Port));
  EXPECT_EQ(1, client.ResolvePort("65640"));  // taken modulo 65536
  EXPECT_EQ(104, ntohs(client.Service.Port));
}

TEST_F(SocketTest, SecondAcceptOnTheSameListenerTakesTheNextConnection) {
  Socket listener, first, second;
  ConnectPair(listener, first);
  int firstHandle = listener.DataSocket;
  EXPECT_EQ(firstHandle, listener.TakeDataSocket());  // handed on, as the servers do
  EXPECT_EQ(0, listener.DataSocket);
  EXPECT_EQ(0, listener.Connected);
  EXPECT_EQ(1, listener.ListenActive);
  ASSERT_EQ(1, second.Open("127.0.0.1", port_.c_str()));
  ASSERT_EQ(1, listener.Accept());
  EXPECT_NE(firstHandle, listener.DataSocket);
  const unsigned char two[] = "2";
  second.SendRaw(two, 1);
  EXPECT_EQ("2", ReadAll(listener, 1));

  // The first connection, handed to another Socket, still works there.
  Socket served;
  ASSERT_EQ(1, served.Adopt(firstHandle));
  first.SendRaw(two, 1);
  EXPECT_EQ("2", ReadAll(served, 1));
}

TEST_F(SocketTest, ReadWithZeroTimeoutReturnsAtOnceAndATimeoutFails) {
  Socket listener, client;
  ConnectPair(listener, client);
  unsigned char block[16];
  client.SetReceiveTimeout(0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, client.ReadRaw(block, sizeof block));
  EXPECT_LT(SecondsSince(start), 0.5);
  EXPECT_EQ(0, client.DataWaiting());

  client.SetReceiveTimeout(1);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, client.ReadRaw(block, sizeof block));
  EXPECT_GE(SecondsSince(start), 0.9);
  EXPECT_TRUE(client.Connected);  // a time-out is not a hang-up

  listener.SendRaw(reinterpret_cast<const unsigned char*>("x"), 1);
  for (int i = 0; i < 100 && !client.DataWaiting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(1, client.DataWaiting());
  EXPECT_EQ(1, client.ReadRaw(block, sizeof block));
}

TEST_F(SocketTest, PeerThatClosesGivesMinusOneAndTheListenerStays) {
  Socket listener, client;
  ConnectPair(listener, client);
  client.Close();
  unsigned char block[16];
  listener.SetReceiveTimeout(5);
  EXPECT_EQ(-1, listener.ReadRaw(block, sizeof block));
  EXPECT_FALSE(listener.Connected);
  EXPECT_EQ(0, listener.DataSocket);
  // Only the connection went: the next peer is still accepted.
  EXPECT_TRUE(listener.ListenActive);
  Socket next;
  ASSERT_EQ(1, next.Open("127.0.0.1", port_.c_str()));
  EXPECT_EQ(1, listener.Accept());
}

TEST_F(SocketTest, UnresolvablePortOrHostFailsWithoutASocket) {
  Socket socket;
  const char* ports[] = {"no-such-service-dimsekit", "0", ""};
  for (const char* port : ports) {
    SCOPED_TRACE(port);
    EXPECT_EQ(0, socket.Open("127.0.0.1", port));
    EXPECT_EQ(0, socket.DataSocket);
    EXPECT_EQ(0, socket.Listen(port));
    EXPECT_EQ(0, socket.ListenSocket);
  }
  EXPECT_EQ(0, socket.Open("256.256.256.256", port_.c_str()));
  EXPECT_EQ(0, socket.DataSocket);
  // Nothing listens there: the connect fails and its error is kept.
  EXPECT_EQ(0, socket.Open("127.0.0.1", port_.c_str()));
  EXPECT_NE(0, socket.Error);
  EXPECT_EQ(0, socket.DataSocket);
  EXPECT_EQ(0, socket.Accept());
}

TEST_F(SocketTest, SendRawDeliversEverythingAndReportsAGonePeerWithoutASignal) {
  Socket listener, client;
  ConnectPair(listener, client);
  const size_t total = 8 * 1024 * 1024;
  std::vector<unsigned char> data(total);
  for (size_t i = 0; i < total; ++i) data[i] = static_cast<unsigned char>(i * 7);
  std::string received;
  std::thread reader([&] {
    listener.SetReceiveTimeout(10);
    received = ReadAll(listener, total);
  });
  EXPECT_EQ(1, client.SendRaw(data.data(), static_cast<uint32_t>(total)));
  reader.join();
  ASSERT_EQ(total, received.size());
  EXPECT_EQ(0, std::memcmp(received.data(), data.data(), total));

  // The peer is gone: sending must neither kill the process nor hang, and
  // once the reset has come back a send says it failed.
  listener.Close();
  int failed = 0;
  for (int i = 0; i < 20 && !failed; ++i) failed = client.SendRaw(data.data(), 65536) == 0;
  EXPECT_TRUE(failed);
}

TEST_F(SocketTest, HandleIsNeverZeroEvenWhenDescriptorZeroIsFree) {
  int saved = dup(0);
  ASSERT_GE(saved, 0);
  close(0);
  Socket listener, client;
  int listened = listener.Listen(port_.c_str());
  int opened = client.Open("127.0.0.1", port_.c_str());
  int accepted = listener.Accept();
  int listenHandle = listener.ListenSocket, clientHandle = client.DataSocket, dataHandle = listener.DataSocket;
  listener.Close();
  client.Close();
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(1, listened);
  EXPECT_EQ(1, opened);
  EXPECT_EQ(1, accepted);
  EXPECT_GT(listenHandle, 0);
  EXPECT_GT(clientHandle, 0);
  EXPECT_GT(dataHandle, 0);
}

TEST_F(SocketTest, PortCanBeListenedOnAgainRightAfterAConnection) {
  {
    Socket listener, client;
    ConnectPair(listener, client);
    listener.Close();  // this side closes first and keeps the TIME_WAIT
    unsigned char block[4];
    client.ReadRaw(block, sizeof block);
  }
  Socket again;
  EXPECT_EQ(1, again.Listen(port_.c_str()));
}

TEST_F(SocketTest, InstancesAreCounted) {
  uint16_t before = SocketInstances.load();
  {
    Socket a, b;
    EXPECT_EQ(before + 2, SocketInstances.load());
  }
  EXPECT_EQ(before, SocketInstances.load());
  Socket c;
  EXPECT_EQ(before + 1, SocketInstances.load());
  EXPECT_EQ(DefaultReceiveTimeout, c.ReceiveTimeout);
}

TEST_F(SocketTest, DatagramsTravelBetweenBoundAndConnectedSockets) {
  Socket bound, sender;
  ASSERT_EQ(1, bound.BindDatagram(port_.c_str()));
  EXPECT_TRUE(bound.UDP && bound.Connected);
  ASSERT_EQ(1, sender.OpenDatagram("127.0.0.1", port_.c_str()));
  sender.SendRaw(reinterpret_cast<const unsigned char*>("ping"), 4);
  bound.SetReceiveTimeout(5);
  unsigned char block[16];
  EXPECT_EQ(4, bound.ReadRaw(block, sizeof block));
  EXPECT_EQ(0, std::memcmp(block, "ping", 4));

  testing::internal::CaptureStderr();
  EXPECT_EQ(0, sender.OpenDatagram("256.256.256.256", port_.c_str()));
  EXPECT_EQ(0, sender.OpenDatagram("127.0.0.1", "no-such-service-dimsekit"));
  EXPECT_EQ("Could not resolve host\nCould not resolve port\n", testing::internal::GetCapturedStderr());
  EXPECT_FALSE(sender.Connected);
}

TEST_F(SocketTest, AcceptAndListenCloseTheHandlesTheyReplace) {
  Socket listener, first, second;
  ConnectPair(listener, first);
  // A connection still held when the next one is accepted is closed, not lost.
  ASSERT_EQ(1, second.Open("127.0.0.1", port_.c_str()));
  ASSERT_EQ(1, listener.Accept());
  unsigned char block[4];
  first.SetReceiveTimeout(5);
  EXPECT_EQ(-1, first.ReadRaw(block, sizeof block));
  EXPECT_FALSE(first.Connected);

  // Listening on another port gives up the first one.
  std::string other = std::to_string(FreePort());
  ASSERT_EQ(1, listener.Listen(other.c_str()));
  Socket late;
  EXPECT_EQ(0, late.Open("127.0.0.1", port_.c_str()));
  EXPECT_EQ(1, late.Open("127.0.0.1", other.c_str()));
}

// A Socket whose peer hung up keeps its listening socket; listening again on
// the same port must replace it rather than fail against it.
TEST_F(SocketTest, ListeningAgainOnTheSamePortReplacesTheListener) {
  Socket listener, client;
  ConnectPair(listener, client);
  client.Close();
  unsigned char block[4];
  listener.SetReceiveTimeout(5);
  EXPECT_EQ(-1, listener.ReadRaw(block, sizeof block));
  EXPECT_EQ(1, listener.ListenActive);

  ASSERT_EQ(1, listener.Listen(port_.c_str()));
  EXPECT_EQ(1, listener.ListenActive);
  Socket next;
  ASSERT_EQ(1, next.Open("127.0.0.1", port_.c_str()));
  EXPECT_EQ(1, listener.Accept());
}

}  // namespace dimsekit
