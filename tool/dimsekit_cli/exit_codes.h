// The exit codes of the dimsekit program, one table for every subcommand:
// the same text stands in --help, the README and the manual page.
#pragma once

namespace dimsekit::tool::cli {

enum ExitCode {
  ExitSuccess = 0,         // everything done; warnings included
  ExitDicomFailure = 1,    // a peer answered with a failure status, or refused an object
  ExitUsage = 2,           // the command line is wrong
  ExitAssociation = 3,     // no association: refused, rejected, unreachable, timed out, or broken off
  ExitLocalFailure = 4,    // a local file, folder or port could not be used
};

// When several apply, the larger code is the program's.
inline int Worse(int a, int b) { return a > b ? a : b; }

// The table as --help shows it.
extern const char ExitCodeTable[];

}  // namespace dimsekit::tool::cli
