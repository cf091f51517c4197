#include "tool/dictionary_file.h"

#include <filesystem>
#include <string>
#include <system_error>

#include <dimsekit/model/rtc.h>

namespace dimsekit::tool {

// The working directory's "dd.txt" first; without one, the dictionary next to
// the executable, so that the program finds it from any directory; an
// installed program finally looks in its share folder.
bool LoadDictionary() {
  if (GlobalRTC.LoadFile("dd.txt")) return true;
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    std::string besideProgram = (self.parent_path() / "dd.txt").string();
    if (GlobalRTC.LoadFile(besideProgram.c_str())) return true;
    // An installed program lives in <prefix>/bin beside <prefix>/share,
    // wherever the prefix was moved to.
    std::string installed = (self.parent_path().parent_path() / "share" / "dimsekit" / "dd.txt").string();
    if (GlobalRTC.LoadFile(installed.c_str())) return true;
  }
#ifdef DIMSEKIT_SHARE_DIR
  if (GlobalRTC.LoadFile(DIMSEKIT_SHARE_DIR "/dd.txt")) return true;
#endif
  return false;
}

}  // namespace dimsekit::tool
