/*
 * Builds the CLI11 parser with its subcommands and turns an argument list into either a subcommand
 * to run or an exit code. The constructor fills Commands, which Parse searches by name before
 * parsing and, through Parsed, afterwards. Parse also sets Output.Subcommand, the prefix of the
 * diagnostic lines. That pointer leads into the parser's own name string, so it must not outlive
 * the Program.
 */
#include "tool/dimsekit_cli/program.h"

#include "tool/dimsekit_cli/exit_codes.h"
#include "tool/dimsekit_cli/output.h"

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

namespace {

bool NamesSubcommand(const std::vector<Command>& commands, const std::string& word) {
  for (const Command& command : commands)
    if (command.Parser->get_name() == word) return true;
  return false;
}

}  // namespace

Program::Program()
    : App("DICOM networking with the dimsekit toolkit: echo, send, receive, archive, find, move, get, relay, dump.", "dimsekit") {
  App.set_version_flag("--version", "dimsekit " DIMSEKIT_VERSION);
  // Exactly one subcommand must be given; with none, CLI11 throws a ParseError, which Parse turns
  // into ExitUsage.
  App.require_subcommand(1);
  App.footer(ExitCodeTable);  // every subcommand created below shows it too
  Commands = {AddEchoCommand(App), AddSendCommand(App), AddReceiveCommand(App), AddArchiveCommand(App),
              AddFindCommand(App), AddMoveCommand(App), AddGetCommand(App),     AddRelayCommand(App),
              AddDumpCommand(App)};
}

Program::~Program() { Output.Subcommand = ""; }

const Command* Program::Parsed() const {
  for (const Command& command : Commands)
    if (command.Parser->parsed()) return &command;
  return nullptr;
}

int Program::Parse(const std::vector<std::string>& arguments) {
  // A first word that names no subcommand would otherwise read as a missing one.
  if (!arguments.empty() && arguments[0][0] != '-' && !NamesSubcommand(Commands, arguments[0])) {
    // An empty first argument ends here too: its first character reads as the terminating null,
    // not as a dash.
    Failure("unknown subcommand %s; see dimsekit --help", arguments[0].c_str());
    return ExitUsage;
  }
  try {
    // CLI11 takes a vector of arguments from its back, so the order is turned round: send HOST 104
    // is handed over as 104, HOST, send.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    App.parse(reversed);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return App.exit(error);  // --help, --version
    const Command* command = Parsed();
    // A subcommand counts as parsed as soon as CLI11 enters it, so an error in its own options
    // still finds it here and the message can point to its help.
    Output.Subcommand = command ? command->Parser->get_name().c_str() : "";
    Output.Quiet = false;
    if (*Output.Subcommand)
      Failure("%s; see dimsekit %s --help", error.what(), Output.Subcommand);
    else
      Failure("%s; see dimsekit --help", error.what());
    return ExitUsage;
  }
  const Command* command = Parsed();
  if (!command) return ExitUsage;
  Output.Subcommand = command->Parser->get_name().c_str();
  return -1;
}

}  // namespace dimsekit::tool::cli
