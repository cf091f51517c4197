// dimsekit dump --json against pydicom: the DICOM JSON of every sample file
// of pydicom's corpus equals pydicom's own, member for member
// (pydicom/json_compare.py says how both are normalised).
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace dimsekit {

namespace {

const char PydicomSamples[] = "/usr/lib/python3/dist-packages/pydicom/data/test_files";

// Files left out, and why.
const std::set<std::string> LeftOut = {
    // The toolkit's file reader refuses them: bare data sets it does not
    // recognise, a meta group without transfer syntax, files cut short.
    "no_meta.dcm", "ExplVR_BigEndNoMeta.dcm", "nested_priv_SQ.dcm", "meta_missing_tsyntax.dcm", "MR_truncated.dcm",
    "rtplan_truncated.dcm",
    // pydicom gives another VR than the file does: UN elements it reads by
    // its dictionaries (a private creator, a private sequence, public
    // elements), where dump shows the file's own VR.
    "J2K_pixelrep_mismatch.dcm", "UN_sequence.dcm", "rtdose_rle.dcm", "rtdose_rle_1frame.dcm",
    // pydicom cannot write its JSON (an IS value of "1A").
    "badVR.dcm",
};

TEST(DimsekitDumpAgainstPydicom, JSONOfEverySampleEqualsPydicoms) {
  std::vector<std::string> files;
  if (DIR* folder = opendir(PydicomSamples)) {
    while (dirent* entry = readdir(folder)) {
      std::string name = entry->d_name;
      if (name.size() > 4 && name.substr(name.size() - 4) == ".dcm" && !LeftOut.count(name))
        files.push_back(std::string(PydicomSamples) + "/" + name);
    }
    closedir(folder);
  }
  if (files.empty()) GTEST_SKIP() << "pydicom's sample files are not installed under " << PydicomSamples;
  std::sort(files.begin(), files.end());
  std::vector<std::string> command = {"/usr/bin/python3", "-W", "ignore",
                                      std::string(DIMSEKIT_SOURCE_DIR) + "/tests/interop/pydicom/json_compare.py",
                                      DIMSEKIT_CLI_BINARY};
  command.insert(command.end(), files.begin(), files.end());
  CommandResult result = RunProgram(command, 240);
  EXPECT_EQ(result.ExitCode, 0) << result.Out << result.Err;
  EXPECT_EQ(result.Out, "0 of " + std::to_string(files.size()) + " differ\n");
}

}  // namespace

}  // namespace dimsekit
