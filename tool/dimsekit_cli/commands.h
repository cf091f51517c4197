// The subcommands of the dimsekit program, one file each: every Add...
// function registers its subcommand with the program's parser, binding the
// options to its own settings, and hands back how to run it once parsed.
#pragma once

#include <functional>

namespace CLI {
class App;
}  // namespace CLI

namespace dimsekit::tool::cli {

struct Command {
  CLI::App* Parser = nullptr;  // the subcommand's parser, owned by the program's
  std::function<int()> Run;    // runs it; returns an ExitCode
};

Command AddEchoCommand(CLI::App& program);
Command AddSendCommand(CLI::App& program);
Command AddReceiveCommand(CLI::App& program);
Command AddArchiveCommand(CLI::App& program);
Command AddFindCommand(CLI::App& program);
Command AddMoveCommand(CLI::App& program);
Command AddGetCommand(CLI::App& program);
Command AddRelayCommand(CLI::App& program);
Command AddDumpCommand(CLI::App& program);

}  // namespace dimsekit::tool::cli
