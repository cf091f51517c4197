// An archive for the fuzz targets that read one: the generated studies
// written as files into a folder on tmpfs private to this process and
// indexed by a Reconcile. Made once; the folder is removed at
// exit.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/archive_studies.h"
#include <dimsekit/archive/archive_index.h>

namespace dimsekit {

namespace fuzz {

inline ArchiveIndex& FuzzArchive() {
  static ArchiveIndex* index = [] {
    static const std::string folder = "/dev/shm/dimsekit-fuzz-archive-" + std::to_string(getpid());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    archivestudies::Write(folder, archivestudies::Studies());
    auto* opened = new ArchiveIndex;
    ReconcileCounts counts;
    if (!opened->Open(folder.c_str()) || !opened->Reconcile(counts) ||
        opened->InstanceCount() != archivestudies::Studies().size())
      std::abort();
    std::atexit([] { std::filesystem::remove_all(folder); });
    return opened;
  }();
  return *index;
}

}  // namespace fuzz

}  // namespace dimsekit
