// The dimsekit program's command line as one object: the CLI11 parser with
// every subcommand registered, and the reading of an argument list into it.
// main runs the subcommand it names; the fuzz target of the command line
// reads fuzzed argument lists through the same path without running one.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "tool/dimsekit_cli/commands.h"

namespace dimsekit::tool::cli {

class Program {
 public:
  Program();
  // Output.Subcommand names a subcommand of this parser: it is cleared.
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Reads arguments (without the program name, DCMTK's single-dash long
  // options already rewritten). Returns -1 when a subcommand is to run
  // (Parsed names it); otherwise the exit code, after --help or --version
  // printed to standard output or a usage error's line to standard error.
  int Parse(const std::vector<std::string>& arguments);
  // The subcommand Parse found, or null.
  const Command* Parsed() const;

  CLI::App App;
  std::vector<Command> Commands;
};

}  // namespace dimsekit::tool::cli
