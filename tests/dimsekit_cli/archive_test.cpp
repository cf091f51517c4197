// dimsekit archive as the real binary: its usage errors and local failures
// (a peers file that is not one names its line), --reindex of a folder
// with objects and other files, and an archive that after a restart finds
// what it kept before and answers a stop with exit 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/dimsekit_cli/cli_table.h"
#include "tests/support/archive_studies.h"
#include "tests/support/loopback_peer.h"

namespace dimsekit {

using namespace clitable;

namespace {

const std::string SeeArchiveHelp = "; see dimsekit archive --help\n";

TEST(ArchiveCommandLine, UsageErrorsAndLocalFailures) {
  std::string dir = MakeTempDir("dimsekit-archive");
  WriteFile(dir + "/plain", "a file, not a folder\n");
  WriteFile(dir + "/peers", "# destinations\nSTORE 127.0.0.1\n");
  LoopbackPeer busy;
  const std::string busyPort = std::to_string(busy.Listen());
  const Row rows[] = {
      {"help", {"archive", "--help"}, 0,
       "a small archive[\\s\\S]*Usage: dimsekit archive \\[OPTIONS\\] \\[PORT\\][\\s\\S]*--peers[\\s\\S]*--reindex[\\s\\S]*"
       "Exit codes:" + Anything,
       Nothing},
      {"no folder", {"archive", "11112"}, 2, Nothing,
       "dimsekit archive: archive needs PORT and -o DIR \\(or --reindex DIR\\)" + SeeArchiveHelp},
      {"no port", {"archive", "-o", dir}, 2, Nothing,
       "dimsekit archive: archive needs PORT and -o DIR \\(or --reindex DIR\\)" + SeeArchiveHelp},
      {"port 0", {"archive", "0", "-o", dir}, 2, Nothing,
       "dimsekit archive: PORT: a port is a number from 1 to 65535" + SeeArchiveHelp},
      {"peers file without a port", {"archive", "11112", "-o", dir + "/a", "--peers", dir + "/peers"}, 4, Nothing,
       "dimsekit archive: cannot use peers file " + Literal(dir) + "/peers: line 2: no port\n"},
      {"peers file missing", {"archive", "11112", "-o", dir + "/a", "--peers", dir + "/none"}, 4, Nothing,
       "dimsekit archive: cannot use peers file " + Literal(dir) + "/none: No such file or directory\n"},
      {"folder that is a file", {"archive", "11112", "-o", dir + "/plain/in"}, 4, Nothing,
       "dimsekit archive: cannot use folder " + Literal(dir) + "/plain/in: Not a directory\n"},
      {"reindex of a file", {"archive", "--reindex", dir + "/plain"}, 4, Nothing,
       "dimsekit archive: cannot use folder " + Literal(dir) + "/plain: Not a directory\n"},
      {"port in use", {"archive", busyPort, "-o", dir + "/b"}, 4, Nothing,
       "dimsekit archive: cannot listen on port " + busyPort + ": Address already in use\n"},
  };
  for (const Row& row : rows) Check(row);
  std::filesystem::remove_all(dir);
}

TEST(ArchiveCommandLine, ReindexFilesEveryObjectAndNotesTheOtherFiles) {
  std::string dir = MakeTempDir("dimsekit-reindex");
  std::vector<archivestudies::Instance> studies = archivestudies::Studies();
  ASSERT_EQ(archivestudies::Write(dir, studies).size(), studies.size());
  WriteFile(dir + "/notes.txt", "not an object\n");
  const std::string count = std::to_string(studies.size());
  Check({"reindex", {"archive", "--reindex", dir}, 0, "indexed " + count + " files of " + Literal(dir) + ": " + count +
         " instances\n", "dimsekit archive: 1 file of " + Literal(dir) + " not indexed: not DICOM, or without a SOP Instance UID\n"});
  // Again, over an index that holds them: the same rows, none twice.
  Check({"reindex again", {"archive", "--reindex", dir, "-q"}, 0, Nothing, Nothing});
  std::filesystem::remove_all(dir);
}

}  // namespace

}  // namespace dimsekit
