// The dimsekit program's entry point: reads the command line with CLI11,
// loads the data dictionary and runs the one subcommand named. A command
// line that cannot be read ends it with one line on standard error and
// exit code 2; --help and --version print to standard output and exit 0.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "tool/dictionary_file.h"
#include "tool/dimsekit_cli/commands.h"
#include "tool/dimsekit_cli/exit_codes.h"
#include "tool/dimsekit_cli/options.h"
#include "tool/dimsekit_cli/output.h"
#include "tool/dimsekit_cli/tls_options.h"
#include <dimsekit/platform/memory.h>

using namespace dimsekit::tool;
using namespace dimsekit::tool::cli;

#ifndef DIMSEKIT_VERSION
#define DIMSEKIT_VERSION "unknown"
#endif

namespace dimsekit::tool::cli {

const char ExitCodeTable[] =
    "Exit codes:\n"
    "  0  success (warnings included)\n"
    "  1  a DICOM failure status: the peer answered a request with a failure, or refused an object\n"
    "  2  usage error: the command line is wrong\n"
    "  3  no association: refused, rejected, unreachable, timed out or broken off\n"
    "  4  local I/O error: a file, folder or port here could not be used\n"
    "When several apply, the larger code is returned.\n";

}  // namespace dimsekit::tool::cli

namespace {

// The subcommand a parse error belongs to, for the prefix of its line.
const char* ParsedSubcommand(const std::vector<Command>& commands) {
  for (const Command& command : commands)
    if (command.Parser->parsed()) return command.Parser->get_name().c_str();
  return "";
}

bool NamesSubcommand(const std::vector<Command>& commands, const std::string& word) {
  for (const Command& command : commands)
    if (command.Parser->get_name() == word) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  dimsekit::PlatformKeepFreedMemory();
  CLI::App program{"DICOM networking with the dimsekit toolkit: echo, send, receive, archive, find, move, get, relay, dump.",
                   "dimsekit"};
  program.set_version_flag("--version", "dimsekit " DIMSEKIT_VERSION);
  program.require_subcommand(1);
  program.footer(ExitCodeTable);  // every subcommand created below shows it too
  std::vector<Command> commands = {AddEchoCommand(program), AddSendCommand(program), AddReceiveCommand(program),
                                   AddArchiveCommand(program), AddFindCommand(program), AddMoveCommand(program),
                                   AddGetCommand(program), AddRelayCommand(program),
                                   AddDumpCommand(program)};

  std::vector<std::string> arguments = DcmtkStyleArguments(argc, argv);
  // A first word that names no subcommand would otherwise read as a missing one.
  if (!arguments.empty() && arguments[0][0] != '-' && !NamesSubcommand(commands, arguments[0])) {
    Failure("unknown subcommand %s; see dimsekit --help", arguments[0].c_str());
    return ExitUsage;
  }
  try {
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    program.parse(reversed);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return program.exit(error);  // --help, --version
    Output.Subcommand = ParsedSubcommand(commands);
    Output.Quiet = false;
    if (*Output.Subcommand)
      Failure("%s; see dimsekit %s --help", error.what(), Output.Subcommand);
    else
      Failure("%s; see dimsekit --help", error.what());
    return ExitUsage;
  }

  LoadDictionary();
  RouteToolkitReports();
  for (const Command& command : commands) {
    if (!command.Parser->parsed()) continue;
    Output.Subcommand = command.Parser->get_name().c_str();
    if (const int failed = BuildTLSContexts(command.Parser)) return failed;
    return command.Run();
  }
  return ExitUsage;
}
