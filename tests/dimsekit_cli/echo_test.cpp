// dimsekit echo and the program's own command line, as the real binary:
// help, version, every usage error, and each exit code of the table
// against scripted peers: success, a warning, a failure status, a
// rejection, nobody listening, and a peer that never answers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/dimse/loopback.h"
#include "tests/dimsekit_cli/cli_table.h"
#include "tests/support/full_backlog.h"
#include "tests/support/loopback_peer.h"
#include "tests/tool/output_text.h"
#include <dimsekit/dimse/verification.h>

namespace dimsekit {

using namespace clitable;

namespace {

// Runs the dimsekit binary with echo and top-level arguments and compares its exit code, standard
// output and standard error with expected patterns. Two tables hold most of the cases:
// CommandLineRows needs no scripted peer, while each PeerRows entry gets its own in-process
// provider that answers a fixed status or turns the caller away. The rows go through parameterized
// tests into Check, which launches the program and compares. The last three tests build their own
// port or peer, because what they cover is a connection or an association that never comes about.
const std::string SeeEchoHelp = "; see dimsekit echo --help\n";

// Each row is a name, the arguments, the exit code, then patterns for standard output and standard
// error. The texts are regular expressions, so literal dots, brackets and parentheses need a
// double backslash. Limits are probed just outside the range: ports 0 and 65536 around 1 to 65535,
// and a title of 17 letters, A to Q, against 16. The row with --max-pdu 32768 parses well and ends
// with 3 rather than 2: it shows that the request is dumped before the failed connection is
// reported, and it relies on nothing listening on port 1.
const Row CommandLineRows[] = {
    {"program help", {"--help"}, 0, "DICOM networking[\\s\\S]*Subcommands:[\\s\\S]*echo[\\s\\S]*Exit codes:" + Anything, Nothing},
    {"version", {"--version"}, 0, "dimsekit [0-9]+\\.[0-9]+\\.[0-9]+\n", Nothing},
    {"echo help", {"echo", "--help"}, 0,
     "C-ECHO[\\s\\S]*Usage: dimsekit echo \\[OPTIONS\\] HOST PORT[\\s\\S]*--count[\\s\\S]*--aet[\\s\\S]*"
     "Exit codes:\n  0  success[\\s\\S]*  4  local I/O error" + Anything,
     Nothing},
    {"no subcommand", {}, 2, Nothing, "dimsekit: A subcommand is required; see dimsekit --help\n"},
    {"unknown subcommand", {"ping", "host"}, 2, Nothing, "dimsekit: unknown subcommand ping; see dimsekit --help\n"},
    {"no host", {"echo"}, 2, Nothing, "dimsekit echo: HOST is required" + SeeEchoHelp},
    {"no port", {"echo", "127.0.0.1"}, 2, Nothing, "dimsekit echo: PORT is required" + SeeEchoHelp},
    {"port 0", {"echo", "127.0.0.1", "0"}, 2, Nothing, "dimsekit echo: PORT: a port is a number from 1 to 65535" + SeeEchoHelp},
    {"port 65536", {"echo", "127.0.0.1", "65536"}, 2, Nothing, "dimsekit echo: PORT: a port is a number from 1 to 65535" + SeeEchoHelp},
    {"port by service name", {"echo", "127.0.0.1", "dicom"}, 2, Nothing, "dimsekit echo: PORT: a port is a number from 1 to 65535" + SeeEchoHelp},
    {"an operand too many", {"echo", "127.0.0.1", "104", "extra"}, 2, Nothing,
     "dimsekit echo: The following argument was not expected: extra" + SeeEchoHelp},
    {"count 0", {"echo", "-c", "0", "127.0.0.1", "104"}, 2, Nothing, "dimsekit echo: --count: Value 0 not in range 1 to 1000000" + SeeEchoHelp},
    {"calling title of 17 characters", {"echo", "-aet", "ABCDEFGHIJKLMNOPQ", "127.0.0.1", "104"}, 2, Nothing,
     "dimsekit echo: --aet: an AE title has 1 to 16 characters" + SeeEchoHelp},
    {"called title with a backslash", {"echo", "-aec", "A\\B", "127.0.0.1", "104"}, 2, Nothing,
     "dimsekit echo: --aec: an AE title holds no backslash or control character" + SeeEchoHelp},
    {"title without its value", {"echo", "127.0.0.1", "104", "-aet"}, 2, Nothing,
     "dimsekit echo: --aet: 1 required TEXT:AE missing" + SeeEchoHelp},
    {"unknown option", {"echo", "--bogus", "127.0.0.1", "104"}, 2, Nothing,
     "dimsekit echo: The following argument was not expected: --bogus" + SeeEchoHelp},
    {"time-out of 0", {"echo", "--acse-timeout", "0", "127.0.0.1", "104"}, 2, Nothing,
     "dimsekit echo: --acse-timeout: Value 0 not in range 1 to 86400" + SeeEchoHelp},
    {"maximum PDU length advertised", {"echo", "-vv", "--max-pdu", "32768", "127.0.0.1", "1"}, 3, Nothing,
     "[\\s\\S]*A-ASSOCIATE-RQ:[\\s\\S]*  maximum PDU length 32768\n[\\s\\S]*cannot reach[\\s\\S]*"},
    {"PDU size too small", {"echo", "--max-pdu", "100", "127.0.0.1", "104"}, 2, Nothing,
     "dimsekit echo: --max-pdu: Value 100 not in range 4096 to 131072" + SeeEchoHelp},
};

// Adds nothing to the base; TEST_P needs a fixture class of its own to tie the rows to.
class EchoCommandLine : public ::testing::TestWithParam<Row> {};

// Every row becomes a test of its own, so one failing row neither hides nor stops the others.
TEST_P(EchoCommandLine, PrintsAndExits) { Check(GetParam()); }

// The test names are derived from the row names, and Google Test requires them to be unique within
// a suite, so a new row needs a name of its own.
INSTANTIATE_TEST_SUITE_P(Rows, EchoCommandLine, ::testing::ValuesIn(CommandLineRows), outputtext::RowName<Row>);

// A Verification provider that answers every C-ECHO with status.
void AnswerEchoes(PDU_Service& pdu, uint16_t status) {
  // The status is captured by value, so the handler does not depend on this function's parameter.
  // A command that does not read as a C-ECHO request yields false. The request must be read first,
  // because the response is written from the same command object.
  ServeCommands(pdu, [status](PDU_Service& p, DICOMCommandObject& command) {
    Verification verification;
    if (!verification.CEchoRQ::Read(&command)) return false;
    return verification.CEchoRSP::Write(&p, &command, status) != 0;
  });
}

// Turns down whatever calling title is offered, which lets a row reach the rejection path without
// configuring a list of accepted titles.
class RefusingCaller : public PDU_Service {
 public:
  int AcceptCallingAETitle(const char*) override { return 0; }
};

// One scripted exchange: how the provider behaves, what the program is given, and what it must
// print and return. Out and Err are patterns, as in Row.
struct PeerRow {
  const char* Name;
  uint16_t Status;              // what the provider answers
  bool Refuses;                 // the provider rejects the calling title
  std::vector<std::string> Arguments;  // after "echo"; {PORT} is the provider's
  int ExitCode;
  std::string Out, Err;
};

// The port differs from run to run, so the pattern accepts any number there.
const std::string Peer = "127\\.0\\.0\\.1 port [0-9]+";

// Status 0001H prints as a warning yet exits 0, while 0110H exits 1 and is reported even under -q,
// which silences only the success line. In the rejected row the status 0 is never sent, since no
// association exists to carry an echo. In the -vv row the titles are padded with spaces to 16
// characters: ME is 2 plus 14, YOU is 3 plus 13, and each count in braces applies to the space
// before it.
const PeerRow PeerRows[] = {
    {"success", 0x0000, false, {"127.0.0.1", "{PORT}"}, 0, "echo from " + Peer + ": success \\(0000H\\), " + Milliseconds + "\n", Nothing},
    {"three on one association", 0x0000, false, {"-c", "3", "127.0.0.1", "{PORT}"}, 0,
     "echo 1 of 3 from " + Peer + ": success \\(0000H\\), " + Milliseconds + "\n"
     "echo 2 of 3 from " + Peer + ": success \\(0000H\\), " + Milliseconds + "\n"
     "echo 3 of 3 from " + Peer + ": success \\(0000H\\), " + Milliseconds + "\n"
     "3 of 3 echoes answered success; round trip min/avg/max [0-9.]+/[0-9.]+/[0-9.]+ ms\n",
     Nothing},
    {"a warning is a success", 0x0001, false, {"127.0.0.1", "{PORT}"}, 0, "echo from " + Peer + ": warning \\(0001H\\), " + Milliseconds + "\n", Nothing},
    {"quiet success prints nothing", 0x0000, false, {"-q", "127.0.0.1", "{PORT}"}, 0, Nothing, Nothing},
    {"failure status", 0x0110, false, {"127.0.0.1", "{PORT}"}, 1, Nothing,
     "dimsekit echo: echo from " + Peer + ": failure 0110H \\(processing failure\\)\n"},
    {"failure status, quiet, still said", 0x0110, false, {"-q", "127.0.0.1", "{PORT}"}, 1, Nothing,
     "dimsekit echo: echo from " + Peer + ": failure 0110H \\(processing failure\\)\n"},
    {"calling title rejected", 0x0000, true, {"-aet", "INTRUDER", "127.0.0.1", "{PORT}"}, 3, Nothing,
     "dimsekit echo: association to " + Peer + " rejected permanently by the called application: calling AE title not recognized\n"},
    {"verbose says what it does", 0x0000, false, {"-v", "127.0.0.1", "{PORT}"}, 0, "echo from " + Anything,
     "dimsekit echo: requesting an association from " + Peer + " as DIMSEKIT to ANY-SCP\n"
     "dimsekit echo: association accepted: 1 of 1 presentation contexts\n"
     "dimsekit echo: association released\n"},
    {"-vv dumps the association", 0x0000, false, {"-vv", "-aet", "ME", "-aec", "YOU", "127.0.0.1", "{PORT}"}, 0, "echo from " + Anything,
     Anything + "A-ASSOCIATE-RQ: calling \"ME {14}\", called \"YOU {13}\"[\\s\\S]*context 1: Verification \\(1\\.2\\.840\\.10008\\.1\\.1\\)[\\s\\S]*"
     "A-ASSOCIATE-AC:[\\s\\S]*accepted in Implicit VR Little Endian" + Anything},
};

// Google Test finds this overload by argument-dependent lookup, so it must stay in the namespace
// of PeerRow. Without it a failure would show the struct as raw bytes.
void PrintTo(const PeerRow& row, std::ostream* out) { *out << row.Name; }

class EchoAgainstPeer : public ::testing::TestWithParam<PeerRow> {};

TEST_P(EchoAgainstPeer, PrintsAndExits) {
  const PeerRow& row = GetParam();
  // Both callables hold a reference to the row, which Google Test keeps alive for the whole test.
  // The second decides which kind of service handles the caller: RefusingCaller for a rejection,
  // the plain one otherwise.
  LoopbackProvider provider([&row](PDU_Service& pdu) { AnswerEchoes(pdu, row.Status); },
                            [&row]() -> PDU_Service* { return row.Refuses ? new RefusingCaller : new PDU_Service; });
  // Rebuilt as a Row so that Check serves both tables; the row's own arguments follow the
  // subcommand name.
  Row run{row.Name, {"echo"}, row.ExitCode, row.Out, row.Err};
  run.Arguments.insert(run.Arguments.end(), row.Arguments.begin(), row.Arguments.end());
  // The port is known only once the provider exists, so {PORT} is filled in here and not in the
  // static table.
  Check(run, {{"{PORT}", provider.Port()}});
}

INSTANTIATE_TEST_SUITE_P(Rows, EchoAgainstPeer, ::testing::ValuesIn(PeerRows), outputtext::RowName<PeerRow>);

TEST(EchoWithoutPeer, NobodyListeningIsNoAssociation) {
  // The number goes both into the arguments and into the pattern; being digits only, it needs no
  // escaping there.
  const std::string port = std::to_string(FreePort());
  Check({"nobody listening", {"echo", "127.0.0.1", port}, 3, Nothing,
         "dimsekit echo: cannot reach 127\\.0\\.0\\.1 port " + port + ": Connection refused\n"});
}

TEST(EchoWithoutPeer, AConnectionNotMadeInTimeIsNoAssociation) {
  // Here the connection attempt itself must stay unanswered, so that the limit of 1 second runs
  // out; a closed port would be refused at once and give the other message. The peer has to
  // outlive the Check call.
  FullBacklog peer;
  const std::string port = std::to_string(peer.Port);
  Check({"connect time-out", {"echo", "--connect-timeout", "1", "127.0.0.1", port}, 3, Nothing,
         "dimsekit echo: cannot reach 127\\.0\\.0\\.1 port " + port + ": Connection timed out\n"});
}

TEST(EchoWithoutPeer, SilentPeerTimesOut) {
  // The peer only listens. The system completes the TCP connection for a listening socket, so
  // connecting succeeds and it is the wait for the association answer that ends after 1 second.
  LoopbackPeer silent;
  int port = silent.Listen();
  Check({"silent peer", {"echo", "--acse-timeout", "1", "127.0.0.1", std::to_string(port)}, 3, Nothing,
         "dimsekit echo: no answer from 127\\.0\\.0\\.1 port " + std::to_string(port) +
             " to the association request within 1 s\n"});
}

}  // namespace

}  // namespace dimsekit
