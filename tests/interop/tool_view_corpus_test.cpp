// dicom -v over a corpus that no one here wrote: every .dcm file among
// pydicom's sample files (searched recursively) is dumped without a crash,
// a hang or a non-zero exit, whether or not it loads.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace dimsekit {

namespace {

const char PydicomSamples[] = "/usr/lib/python3/dist-packages/pydicom/data/test_files";

std::vector<std::string> SampleFiles() {
  std::vector<std::string> files;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(PydicomSamples, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file() && it->path().extension() == ".dcm") files.push_back(it->path().string());
  }
  return files;
}

TEST(ToolViewCorpus, EveryPydicomSampleIsDumpedAndExitsWith0) {
  std::vector<std::string> files = SampleFiles();
  if (files.empty()) GTEST_SKIP() << "pydicom sample files not installed under " << PydicomSamples;
  int loaded = 0;
  for (const std::string& file : files) {
    CommandResult result = RunProgram({DICOM_BINARY, "-v", file}, 60);
    EXPECT_EQ(result.ExitCode, 0) << file << "\n" << result.Err;
    if (result.Err.empty()) {
      ++loaded;
      EXPECT_EQ(result.Out.find("[-------DICOM Object: " + file + "--------]\n"), 0u) << file;
    } else {
      EXPECT_EQ(result.Err, "Error loading filename: " + file + "\n");
    }
  }
  // Most of the corpus is in a syntax the toolkit decodes.
  EXPECT_GT(loaded, static_cast<int>(files.size()) / 2);
  RecordProperty("files", static_cast<int>(files.size()));
  RecordProperty("loaded", loaded);
}

}  // namespace

}  // namespace dimsekit
