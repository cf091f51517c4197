// dimsekit relay as the real binary: its usage errors, a port it cannot
// listen on, a relay in the middle of dimsekit send and receive: every
// object arrives, echo is answered through it, and the gateway says what
// it forwarded (on standard error, as the gateway does); and a remote that
// takes no connection, answers no association request or no message, in
// the relay's time-outs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "tests/dimsekit_cli/cli_peers.h"
#include "tests/dimsekit_cli/cli_table.h"
#include "tests/support/full_backlog.h"
#include "tests/support/loopback_peer.h"
#include "tests/tool/output_text.h"

namespace dimsekit {

using namespace clitable;
using namespace clipeers;

namespace {

const std::string SeeRelayHelp = "; see dimsekit relay --help\n";

TEST(RelayCommandLine, UsageErrorsAndAPortInUse) {
  LoopbackPeer busy;
  const std::string busyPort = std::to_string(busy.Listen());
  const clitable::Row rows[] = {
      {"help", {"relay", "--help"}, 0,
       "forwarding gateway[\\s\\S]*Usage: dimsekit relay \\[OPTIONS\\] PORT HOST REMOTE_PORT[\\s\\S]*--mode[\\s\\S]*--dump"
       "[\\s\\S]*--connect-timeout INT:INT in \\[1 - 86400\\]=30[\\s\\S]*--acse-timeout INT:INT in \\[1 - 86400\\]=30"
       "[\\s\\S]*--dimse-timeout INT:INT in \\[1 - 86400\\]=300" + Anything,
       Nothing},
      {"no remote", {"relay", "11112"}, 2, Nothing, "dimsekit relay: HOST is required" + SeeRelayHelp},
      {"unknown mode", {"relay", "11112", "127.0.0.1", "104", "--mode", "twist"}, 2, Nothing,
       "dimsekit relay: --mode: twist not in \\{plain,print,fixup,move\\}" + SeeRelayHelp},
      {"dump level out of range", {"relay", "11112", "127.0.0.1", "104", "-d", "10"}, 2, Nothing,
       "dimsekit relay: --dump: Value 10 not in range 0 to 9" + SeeRelayHelp},
      {"time-out of 0", {"relay", "11112", "127.0.0.1", "104", "--acse-timeout", "0"}, 2, Nothing,
       "dimsekit relay: --acse-timeout: Value 0 not in range 1 to 86400" + SeeRelayHelp},
      {"port in use", {"relay", busyPort, "127.0.0.1", "104"}, 4, Nothing,
       "dimsekit relay: cannot listen on port " + busyPort + ": Address already in use\n"},
  };
  for (const clitable::Row& row : rows) Check(row);
}

TEST(RelayBetweenSendAndReceive, EveryObjectArrivesAndEchoIsAnswered) {
  std::string dir = MakeTempDir("dimsekit-relay");
  ::mkdir((dir + "/out").c_str(), 0755);
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(WriteSample(dir + "/out/" + std::to_string(n) + ".dcm", n));
  const std::string receivePort = std::to_string(FreePort()), relayPort = std::to_string(FreePort());
  BackgroundProgram receiver, relay;
  ASSERT_TRUE(receiver.Start({DIMSEKIT_CLI_BINARY, "receive", receivePort, "-o", dir + "/in", "--associations", "2"}));
  ASSERT_TRUE(relay.Start({DIMSEKIT_CLI_BINARY, "relay", relayPort, "127.0.0.1", receivePort}));
  ASSERT_TRUE(WaitForPort(std::stoi(receivePort)) && WaitForPort(std::stoi(relayPort)));
  Check({"send", {"send", "127.0.0.1", relayPort, dir + "/out"}, 0, "sent 3 of 3, 0 failed\n", Nothing});
  Check({"echo", {"echo", "127.0.0.1", relayPort}, 0, "echo from " + Anything, Nothing});
  ASSERT_TRUE(receiver.Wait(20));
  EXPECT_EQ(receiver.ExitCode(), 0);
  EXPECT_EQ(outputtext::Count(receiver.Out(), "kept "), 3u) << receiver.Out();
  relay.Stop();
  EXPECT_EQ(relay.ExitCode(), 0) << "a stop with nothing running is a clean one";
  EXPECT_EQ(outputtext::Count(relay.Err(), "Forwarding CSTORE-RQ"), 3u) << relay.Err();
  EXPECT_EQ(outputtext::Count(relay.Err(), "Forwarding CECHO-RQ"), 1u) << relay.Err();
}

// A remote whose SYN goes unanswered (--connect-timeout), and one that
// takes the connection and never answers the request (--acse-timeout): the
// client is aborted (echo says the association ended), the relay says why
// in one line and goes on.
TEST(RelayWithAnUnansweringRemote, TheClientIsAbortedAndTheRelaySaysWhy) {
  FullBacklog unconnectable;
  LoopbackPeer silent;
  const int silentPort = silent.Listen();
  ASSERT_NE(silentPort, 0);
  struct Case {
    const char* Name;
    int RemotePort;
    const char* Option;
    std::string Reason;
  };
  const Case cases[] = {
      {"no connection", unconnectable.Port, "--connect-timeout", "Connection timed out"},
      {"no answer", silentPort, "--acse-timeout", "no answer to the association request within 1 s"},
  };
  for (const Case& remote : cases) {
    SCOPED_TRACE(remote.Name);
    const std::string relayPort = std::to_string(FreePort()), remotePort = std::to_string(remote.RemotePort);
    BackgroundProgram relay;
    ASSERT_TRUE(relay.Start({DIMSEKIT_CLI_BINARY, "relay", relayPort, "127.0.0.1", remotePort, remote.Option, "1"}));
    ASSERT_TRUE(WaitForPort(std::stoi(relayPort)));
    Check({remote.Name, {"echo", "127.0.0.1", relayPort}, 3, Nothing,
           "dimsekit echo: echo from 127\\.0\\.0\\.1 port " + relayPort +
               ": the association ended before the answer came\n"});
    EXPECT_TRUE(relay.Running());
    relay.Stop();
    EXPECT_EQ(relay.ExitCode(), 0);
    EXPECT_EQ(outputtext::Count(relay.Err(), "dimsekit relay: cannot reach 127.0.0.1 port " + remotePort + ": " +
                                                 remote.Reason + "\n"),
              1u)
        << relay.Err();
  }
}

// A remote that accepts the association and never answers the echo: the
// relay gives it up after --dimse-timeout and aborts the client.
TEST(RelayWithAnUnansweringRemote, ARequestUnansweredWithinTheDimseTimeoutEndsTheRelay) {
  // Reads the echo and waits for what comes next (the relay's abort) without answering.
  LoopbackProvider remote([](PDU_Service& pdu) {
    DICOMCommandObject echo, next;
    if (pdu.Read(&echo)) pdu.Read(&next);
  });
  const std::string remotePort = remote.Port();
  const std::string relayPort = std::to_string(FreePort());
  BackgroundProgram relay;
  ASSERT_TRUE(relay.Start({DIMSEKIT_CLI_BINARY, "relay", relayPort, "127.0.0.1", remotePort, "--dimse-timeout", "1"}));
  ASSERT_TRUE(WaitForPort(std::stoi(relayPort)));
  Check({"no answer to the echo", {"echo", "127.0.0.1", relayPort}, 3, Nothing,
         "dimsekit echo: echo from 127\\.0\\.0\\.1 port " + relayPort +
             ": the association ended before the answer came\n"});
  remote.Finish();
  EXPECT_TRUE(relay.Running());
  relay.Stop();
  EXPECT_EQ(outputtext::Count(relay.Err(), "Forwarding CECHO-RQ 1"), 1u) << relay.Err();
}

}  // namespace

}  // namespace dimsekit
