// dimsekit relay PORT HOST PORT: the toolkit's forwarding gateway (the
// dicom program's -f modes): every association on PORT is relayed to the
// remote application entity, request by request, in one of its modes:
//   plain   relays as it comes              (dicom -fe)
//   print   proposes the print management classes too  (-fp)
//   fixup   repairs Patient ID and name of stored images (-ff)
//   move    turns C-MOVEs around through a return gateway (-fb)
// --dump and --return-dump are the gateway's dump levels; what it prints
// is the gateway's own, on standard error. Every association is relayed on
// a thread of its own; SIGINT or SIGTERM stops it cleanly (0, or 3 when
// relays still running had to be aborted). With --in-tls it terminates TLS
// (the peers that connect speak TLS, the remote plain TCP), with --out-tls
// it originates it, with both it speaks TLS on either side. Towards the
// remote it waits as the requesters do (--connect-timeout, --acse-timeout,
// --dimse-timeout): a remote that does not answer an association request
// in time is given up, the client is aborted and its place freed.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "tool/dimsekit_cli/commands.h"
#include "tool/dimsekit_cli/exit_codes.h"
#include "tool/dimsekit_cli/options.h"
#include "tool/dimsekit_cli/output.h"
#include "tool/dimsekit_cli/tls_options.h"
#include "tool/gateway.h"
#include "tool/program_stop.h"
#include "tool/settings.h"
#include <dimsekit/net/socket.h>

namespace dimsekit::tool::cli {

namespace {

const int HighestDumpLevel = 9;

struct RelaySettings {
  std::string ListenPort;
  Peer Remote;
  std::string Mode = "plain";
  int DumpLevel = 0;
  int ReturnDumpLevel = 0;
  std::string ReturnListen = tool::ReturnListenPort;  // the gateway's settings by default
  std::string ReturnRemote = tool::ReturnRemotePort;
  TLSOptions In;   // --in-tls...: TLS towards the peers that connect (terminated here)
  TLSOptions Out;  // --out-tls...: TLS towards the remote AE (originated here)
  AssociationSettings Timeouts;  // only the time-outs: towards the remote AE
};
RelaySettings Settings;

// The gateway's mode letters by name.
const std::map<std::string, int> ModeLetters = {{"plain", 'e'}, {"print", 'p'}, {"fixup", 'f'}, {"move", 'b'}};

int RunRelay() {
  // Said here with its reason, before the gateway takes the port: the
  // gateway itself only says that it failed.
  {
    Socket probe;
    if (!probe.Listen(Settings.ListenPort.c_str())) {
      Failure("cannot listen on port %s: %s", Settings.ListenPort.c_str(), probe.FailureReason());
      return ExitLocalFailure;
    }
  }
  CopySetting(Port, sizeof Port, Settings.ListenPort.c_str());
  CopySetting(tool::ReturnListenPort, sizeof tool::ReturnListenPort, Settings.ReturnListen.c_str());
  CopySetting(tool::ReturnRemotePort, sizeof tool::ReturnRemotePort, Settings.ReturnRemote.c_str());
  tool::ReturnDumpLevel = Settings.ReturnDumpLevel;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Detail(1, "relaying port %s to %s:%s, mode %s", Settings.ListenPort.c_str(), Settings.Remote.Host.c_str(),
         Settings.Remote.Port.c_str(), Settings.Mode.c_str());
  PlatformEvent& stop = ProgramStop();  // before the gateway's threads start
  GatewaySettings gateway;
  gateway.Incoming = Settings.In.Context;
  gateway.Outgoing = Settings.Out.Context;
  gateway.ConnectSeconds = Settings.Timeouts.ConnectTimeout;
  gateway.AssociateSeconds = Settings.Timeouts.AcseTimeout;
  // The release is waited for no longer than the gateway waits anyway.
  gateway.ReleaseSeconds = std::min(Settings.Timeouts.AcseTimeout, gateway.ReleaseSeconds);
  gateway.ReplySeconds = Settings.Timeouts.DimseTimeout;
  gateway.Say = [](int level, const std::string& line) {
    if (level == 0)
      Failure("%s", line.c_str());
    else
      Detail(level, "%s", line.c_str());
  };
  const int end = GatewayListener(Settings.ListenPort.c_str(), Settings.Remote.Host.c_str(),
                                  Settings.Remote.Port.c_str(), Settings.DumpLevel, ModeLetters.at(Settings.Mode), gateway);
  if (!stop.IsSet()) {
    Failure("accepting on port %s failed", Settings.ListenPort.c_str());
    return ExitLocalFailure;
  }
  if (end == StoppedAbortingExitCode) {
    Failure("stopped: relays still running were aborted");
    return ExitAssociation;
  }
  return ExitSuccess;
}

}  // namespace

Command AddRelayCommand(CLI::App& program) {
  CLI::App* command = program.add_subcommand(
      "relay", "forwarding gateway: relay every association on PORT to a remote AE (no DCMTK counterpart)");
  AddPortOperand(command, Settings.ListenPort, "PORT", "TCP port to listen on");
  AddPeerOperands(command, Settings.Remote, "HOST", "REMOTE_PORT");
  command->add_option("-m,--mode", Settings.Mode, "plain, print, fixup (Patient ID and name) or move (C-MOVE return)")
      ->capture_default_str()
      ->transform(CLI::IsMember({"plain", "print", "fixup", "move"}, CLI::ignore_case));
  command->add_option("-d,--dump", Settings.DumpLevel, "the gateway's dump level: 0 the forwarded requests, up to 4 everything")
      ->capture_default_str()
      ->check(CLI::Range(0, HighestDumpLevel));
  command->add_option("--return-dump", Settings.ReturnDumpLevel, "dump level of the move mode's return connection")
      ->capture_default_str()
      ->check(CLI::Range(0, HighestDumpLevel));
  AddPortOperandOption(command, "--return-listen-port", Settings.ReturnListen,
                       "move mode: port the return gateway listens on");
  AddPortOperandOption(command, "--return-remote-port", Settings.ReturnRemote,
                       "move mode: port of the move destination's host the return gateway relays to");
  AddRequesterTimeouts(command, Settings.Timeouts);
  AddTLSOptions(command, Settings.In, TLSContext::Server, "in-");
  AddTLSOptions(command, Settings.Out, TLSContext::Client, "out-");
  AddOutputOptions(command);
  return {command, RunRelay};
}

}  // namespace dimsekit::tool::cli
