// dimsekit dump of a damaged file: the input is a file read by the
// program's own dump subcommand, run through the program's parser, once as
// text and once as DICOM JSON with the meta group (implicit VR files have
// their VRs settled first, as the subcommand does).
#include "fuzz/fuzz_support.h"
#include "tool/dimsekit_cli/program.h"

using namespace dimsekit;
using namespace dimsekit::tool::cli;

namespace {

void RunDump(const std::vector<std::string>& arguments) {
  Program program;
  if (program.Parse(arguments) != -1) std::abort();  // a fixed, valid command line
  program.Parsed()->Run();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Start(size);
  fuzz::LoadDictionary();
  std::string path = fuzz::WriteInputFile(data, size);
  fuzz::QuietStderr quiet;
  // Flags are given both ways: the subcommand's settings outlive a parse.
  RunDump({"dump", "--json=false", "--meta=false", "--quiet=false", path});
  RunDump({"dump", "--json=true", "--meta=true", "--quiet=false", path});
  return 0;
}
