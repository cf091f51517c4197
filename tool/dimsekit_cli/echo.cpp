// dimsekit echo HOST PORT: C-ECHO on one association, one result line per
// echo with its round-trip time, and with --count N a summary line.
//   echo from 127.0.0.1 port 11112: success (0000H), 0.42 ms
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <vector>

#include "tool/dimsekit_cli/association.h"
#include "tool/dimsekit_cli/commands.h"
#include "tool/dimsekit_cli/exit_codes.h"
#include "tool/dimsekit_cli/output.h"
#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/status_meaning.h>
#include <dimsekit/dimse/verification.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit::tool::cli {

namespace {

// Upper bound of --count, enforced while the command line is parsed, so RunEcho does not check it
// again.
const int MostEchoes = 1000000;

struct EchoSettings {
  Peer Target;
  AssociationSettings Association;
  int Count = 1;
};
// The parser writes into this object through the bindings made in AddEchoCommand, and RunEcho
// reads it later. It has to outlive both, hence the static storage.
EchoSettings Settings;

// The steady clock does not jump when the system time is set, and the double representation keeps
// fractions of a millisecond.
double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// "echo 2 of 3 from HOST port N" or, for one echo, "echo from HOST port N".
std::string EchoName(int number) {
  std::string name = "echo ";
  if (Settings.Count > 1) name += std::to_string(number) + " of " + std::to_string(Settings.Count) + " ";
  return name + "from " + PeerName(Settings.Target);
}

// times holds successful echoes only. With --count 4 and times of 1, 2 and 3 ms the line says 3 of
// 4 and 1.000/2.000/3.000. The empty case must return early, as there would be no minimum to
// dereference and the average would divide by zero.
void PrintSummary(int answered, const std::vector<double>& times) {
  if (times.empty()) {
    Result("0 of %d echoes answered success", Settings.Count);
    return;
  }
  double sum = 0;
  for (double time : times) sum += time;
  Result("%d of %d echoes answered success; round trip min/avg/max %.3f/%.3f/%.3f ms", answered, Settings.Count,
         *std::min_element(times.begin(), times.end()), sum / times.size(),
         *std::max_element(times.begin(), times.end()));
}

int RunEcho() {
  // Done before anything touches the network, so a mistyped syntax ends as a usage error.
  if (!ResolveSyntaxes(Settings.Association)) return ExitUsage;
  PDU_Service pdu;
  Propose(pdu, VerificationUID, Settings.Association);
  if (!Associate(pdu, Settings.Association, Settings.Target)) return ExitAssociation;
  Verification verification;
  int code = ExitSuccess;
  int succeeded = 0;
  std::vector<double> times;
  for (int number = 1; number <= Settings.Count; ++number) {
    const auto start = std::chrono::steady_clock::now();
    // A failed Write ends the loop, since no further echo is tried once an answer is missing. If
    // the third of five fails after two successes, the summary still reports 2 of 5.
    if (!verification.Write(&pdu)) {
      if (pdu.ReadTimedOut)
        Failure("%s: no answer within %d s", EchoName(number).c_str(), Settings.Association.DimseTimeout);
      else
        Failure("%s: the association ended before the answer came", EchoName(number).c_str());
      code = ExitAssociation;
      break;
    }
    // Taken right after Write returns, so looking up the status and printing stay out of the
    // measured time.
    const double time = MillisecondsSince(start);
    const uint16_t status = verification.ResponseStatus;
    const char* meaning = StatusMeaning(CEchoRSPCommand, status);
    // Any other status is still an answer: the loop goes on, but the time is not recorded and the
    // exit code is merged through Worse.
    if (IsSuccessStatus(status)) {
      ++succeeded;
      times.push_back(time);
      Result("%s: %s (%04XH), %.3f ms", EchoName(number).c_str(), meaning, status, time);
    } else {
      Failure("%s: failure %04XH (%s)", EchoName(number).c_str(), status, meaning);
      code = Worse(code, ExitDicomFailure);
    }
  }
  // Reached after a break as well as after a full run; Release itself returns at once when the
  // link is down.
  Release(pdu, Settings.Association);
  if (Settings.Count > 1) PrintSummary(succeeded, times);
  return code;
}

}  // namespace

Command AddEchoCommand(CLI::App& program) {
  CLI::App* command = program.add_subcommand("echo", "C-ECHO: test that a DICOM peer answers (echoscu)");
  AddPeerOperands(command, Settings.Target);
  // The lower bound of 1 guarantees that the loop in RunEcho sends at least one echo.
  command->add_option("-c,--count", Settings.Count, "echoes to send on the association, each timed")
      ->capture_default_str()
      ->check(CLI::Range(1, MostEchoes));
  AddRequesterOptions(command, Settings.Association);
  AddTLSOptions(command, Settings.Association.TLS, TLSContext::Client);
  AddProposeOption(command, Settings.Association);
  AddOutputOptions(command);
  return {command, RunEcho};
}

}  // namespace dimsekit::tool::cli
