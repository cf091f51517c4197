// Sample image files for the DIMSE interoperability tests: the toolkit's own
// CT samples (one image in three transfer syntaxes) and two small
// uncompressed images of other studies from pydicom's test files, as far as
// they are there; and the DCMTK storescp that such images are sent to.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace dimsekit {

inline std::vector<std::string> DIMSESampleFiles() {
  std::vector<std::string> files;
  if (DIR* dir = opendir(TEST_DATA_DIR)) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.rfind("ct_", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".dcm")
        files.push_back(std::string(TEST_DATA_DIR) + "/" + name);
    }
    closedir(dir);
  }
  std::sort(files.begin(), files.end());
  const std::string pydicom = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";
  for (const char* name : {"CT_small.dcm", "MR_small.dcm"}) {
    std::string path = pydicom + name;
    if (!ReadFile(path).empty()) files.push_back(path);
  }
  return files;
}

// Starts DCMTK's storescp as STORESCP on port, keeping what it receives in
// directory. True once it listens (within 10 s).
inline bool StartStorescp(BackgroundProgram& storescp, const std::string& directory, int port) {
  return storescp.Start({"storescp", "-aet", "STORESCP", "-od", directory, std::to_string(port)}) &&
         WaitForPort(port, 10);
}

// Occurrences of needle in text.
inline int CountOf(const std::string& text, const std::string& needle) {
  int count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

}  // namespace dimsekit
