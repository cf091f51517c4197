// The dimsekit program's command line: the input, cut at its zero bytes,
// is an argument list read by the program's parser (every subcommand and
// option, DCMTK's -aet/-aec/-aem) exactly as main reads it, without running
// the subcommand. The same words are then read as find's query keys at
// levels of both models (then built into an identifier), and as a list of
// transfer-syntax names, as the subcommands do before they connect.
#include "fuzz/fuzz_support.h"
#include "tool/dimsekit_cli/options.h"
#include "tool/dimsekit_cli/program.h"
#include "tool/dimsekit_cli/query_keys.h"
#include "tool/dimsekit_cli/syntax_names.h"
#include <dimsekit/model/dicom_object.h>

using namespace dimsekit;
using namespace dimsekit::tool::cli;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Start(size);
  fuzz::LoadDictionary();
  std::vector<std::string> words = fuzz::WordsOf(data, size);
  fuzz::QuietStderr quiet;

  std::vector<std::string> storage = {"dimsekit"};
  storage.insert(storage.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& word : storage) argv.push_back(&word[0]);
  {
    Program program;
    program.Parse(DcmtkStyleArguments(static_cast<int>(argv.size()), argv.data()));
  }

  // The level check comes first: the keys are read under levels it passes.
  static const struct {
    const char* Level;
    bool PatientRoot;
  } Queries[] = {{"PATIENT", false}, {"patient", true}, {"Study", false}, {"IMAGE", true}};
  for (const auto& query : Queries) {
    QuerySettings settings;
    settings.Level = query.Level;
    settings.Keys = words;
    settings.PatientRoot = query.PatientRoot;
    std::vector<QueryKey> keys;
    if (!ReadQueryKeys(settings, keys)) continue;
    DICOMDataObject identifier;
    BuildIdentifier(settings, keys, identifier);
  }
  std::vector<std::string> uids;
  if (SyntaxUIDs(words, uids))
    for (const std::string& uid : uids) SyntaxName(uid.c_str());
  return 0;
}
