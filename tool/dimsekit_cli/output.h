// How the dimsekit program speaks: results on standard output, every
// diagnostic on standard error as one line that says what failed and why,
// prefixed with the program and subcommand ("dimsekit send: ..."). -q
// leaves out everything but failures; -v adds detail and the toolkit's own
// reports, -vv the association dumps.
#pragma once

#include <cstdio>

namespace dimsekit::tool::cli {

struct OutputSettings {
  int Verbose = 0;      // -v counted
  bool Quiet = false;   // -q
  const char* Subcommand = "";
};
// Written by the command line before anything runs; read-only afterwards.
extern OutputSettings Output;

// A failure: always shown, on standard error.
void Failure(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A note (a file passed over, a warning status): on standard error unless -q.
void Note(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Detail at -v (level 1) or -vv (level 2), on standard error.
void Detail(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A result line on standard output unless -q.
void Result(const char* format, ...) __attribute__((format(printf, 1, 2)));
// True when results are shown (not -q).
inline bool ShowResults() { return !Output.Quiet; }

// Routes the toolkit's reports to standard error: those of memory and
// encoding at -v, the others at -vv.
void RouteToolkitReports();

// A text value as it may stand on a terminal: control characters escaped
// (\n, \r, \t, \xHH); the backslash between values and padding stay.
void PrintEscaped(std::FILE* out, const char* text, unsigned length);

}  // namespace dimsekit::tool::cli
