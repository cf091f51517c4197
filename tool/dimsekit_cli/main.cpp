// The dimsekit program's entry point: reads the command line with CLI11,
// loads the data dictionary and runs the one subcommand named. A command
// line that cannot be read ends it with one line on standard error and
// exit code 2; --help and --version print to standard output and exit 0.
#include "tool/dictionary_file.h"
#include "tool/dimsekit_cli/options.h"
#include "tool/dimsekit_cli/output.h"
#include "tool/dimsekit_cli/program.h"
#include "tool/dimsekit_cli/tls_options.h"
#include <dimsekit/platform/memory.h>

using namespace dimsekit::tool;
using namespace dimsekit::tool::cli;

int main(int argc, char** argv) {
  dimsekit::PlatformKeepFreedMemory();
  Program program;
  int code = program.Parse(DcmtkStyleArguments(argc, argv));
  if (code >= 0) return code;
  LoadDictionary();
  RouteToolkitReports();
  const Command* command = program.Parsed();
  if (const int failed = BuildTLSContexts(command->Parser)) return failed;
  return command->Run();
}
