// What the dicom program says when the network fails it, run as the real
// binary on 127.0.0.1: a server whose port is taken says so with the
// system's reason and ends (the repeating store server too, instead of
// trying again for ever); a client that cannot reach its peer says why
// before its own failure line; a library report without a line end still
// ends its line.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_peer.h"
#include "tests/support/pdu_bytes.h"
#include "tests/support/process.h"
#include "tests/tool/output_text.h"
#include "tests/tool/robust_peer.h"
#include <dimsekit/net/socket.h>

namespace dimsekit {

using namespace outputtext;

namespace {

const int ServerExitSeenByShell = 10000 & 0xFF;

struct ListenRow {
  const char* Name;
  std::vector<std::string> Options;
  int ExitCode;
};

const ListenRow ListenRows[] = {
    {"repeating store server", {"-ss"}, ServerExitSeenByShell},
    {"single store server", {"-ss", "-1"}, ServerExitSeenByShell},
    {"repeating combined server", {"-sc"}, ServerExitSeenByShell},
    {"single combined server", {"-sc", "-1"}, ServerExitSeenByShell},
    {"repeating echo server", {"-se"}, ServerExitSeenByShell},
    {"single echo server", {"-se", "-1"}, 0},
};

class TakenPort : public testing::TestWithParam<ListenRow> {};

TEST_P(TakenPort, ServerSaysItCannotListenAndWhyAndEnds) {
  const ListenRow& row = GetParam();
  int port = FreePort();
  Socket holder;
  ASSERT_TRUE(holder.Listen(std::to_string(port).c_str()));
  std::vector<std::string> command = {DICOM_BINARY};
  command.insert(command.end(), row.Options.begin(), row.Options.end());
  command.push_back(std::to_string(port));
  CommandResult server = RunProgram(command, 30);
  EXPECT_EQ(server.Err, "dicom: cannot listen on port " + std::to_string(port) + ": Address already in use\n");
  EXPECT_EQ(server.Out, "");
  EXPECT_EQ(server.ExitCode, row.ExitCode);  // -1 had it not ended by itself
}

INSTANTIATE_TEST_SUITE_P(Rows, TakenPort, testing::ValuesIn(ListenRows), RowName<ListenRow>);

struct ReachRow {
  const char* Name;
  std::vector<std::string> Options;  // before host and port
  std::string Host;
  std::string FailureLine;  // the mode's own line after the reason
  int ExitCode;
};

const ReachRow ReachRows[] = {
    {"echo client, closed port", {}, "127.0.0.1", "AAssociateRJ: 1, 3, 1\n", 0},
    {"find client, closed port", {"-f"}, "127.0.0.1", "AAssociateRJ: 1, 3, 1\n", 0},
    {"move client, closed port", {"-m"}, "127.0.0.1", "AAssociateRJ: 1, 3, 1\n", 0},
    {"send client, closed port", {"-t", TEST_DATA_DIR "/ct_implicit.dcm"}, "127.0.0.1", "failed to connect\n", 1},
    {"echo client, unknown host", {}, "nohost.invalid", "AAssociateRJ: 1, 3, 1\n", 0},
    {"send client, unknown host", {"-t", TEST_DATA_DIR "/ct_implicit.dcm"}, "nohost.invalid", "failed to connect\n", 1},
};

class UnreachablePeer : public testing::TestWithParam<ReachRow> {};

TEST_P(UnreachablePeer, ClientSaysWhyBeforeItsFailureLine) {
  const ReachRow& row = GetParam();
  std::string port = std::to_string(FreePort());
  std::vector<std::string> command = {DICOM_BINARY};
  command.insert(command.end(), row.Options.begin(), row.Options.end());
  command.push_back(row.Host);
  command.push_back(port);
  CommandResult client = RunProgram(command, 60);
  std::string reason = row.Host == "127.0.0.1" ? "Connection refused" : "host not found";
  EXPECT_EQ(client.Err, "dicom: cannot reach " + row.Host + " port " + port + ": " + reason + "\n" + row.FailureLine);
  EXPECT_EQ(client.ExitCode, row.ExitCode);
}

INSTANTIATE_TEST_SUITE_P(Rows, UnreachablePeer, testing::ValuesIn(ReachRows), RowName<ReachRow>);

// A peer that answers the association with a rejection was reached: only
// the rejection it sent is printed.
TEST(UnreachablePeer, RejectionIsNotAFailureToReach) {
  LoopbackPeer listener;
  const int port = listener.Listen();
  ASSERT_NE(port, 0);
  std::thread rejecting([&listener] {
    Bytes request;
    if (!listener.Accept(20) || !listener.ReadPDU(request, 20)) return;
    // A-ASSOCIATE-RJ: permanent (1), by the service user (1), called title not recognised (7).
    listener.Send(Hex("03 00 00 00 00 04 00 01 01 07"));
    listener.WaitClosed(20);  // until the client closes
  });
  CommandResult client = RunProgram({DICOM_BINARY, "127.0.0.1", std::to_string(port)}, 60);
  rejecting.join();
  EXPECT_EQ(client.Err, "AAssociateRJ: 1, 1, 7\n");
  EXPECT_EQ(client.ExitCode, 0);
}

// The socket layer reports each accepted connection without a line end of
// its own; with no handler installed the report still ends its line.
TEST(LibraryReports, BannerLineEndsWithALineEnd) {
  robust::DicomServer server;
  ASSERT_TRUE(server.Start({"-se", "-1"}));
  ASSERT_TRUE(robust::EchoWorks(server.Port, 3));
  ASSERT_TRUE(server.Program.Wait(20));
  EXPECT_EQ(server.Program.Out(), "DICOM ERROR Connected by address: 0100007f\n");
}

}  // namespace

}  // namespace dimsekit
