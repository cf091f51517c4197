/*
 * Turns a path into file names by checking what it is, then either taking it as it stands or
 * walking the folder below it.
 */
#include "tool/dimsekit_cli/file_list.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "tool/dimsekit_cli/output.h"

namespace dimsekit::tool::cli {

namespace fs = std::filesystem;

bool CollectFiles(const std::string& path, std::vector<std::string>& files) {
  std::error_code error;
  fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status)) {
    Failure("cannot read %s: %s", path.c_str(), error ? error.message().c_str() : "No such file or directory");
    return false;
  }
  if (!fs::is_directory(status)) {
    files.push_back(path);
    return true;
  }
  bool complete = true;
  std::vector<std::string> found;
  // A folder that cannot be opened leaves walk equal to end, so the loop is skipped and error is
  // reported below.
  fs::recursive_directory_iterator walk(path, fs::directory_options::none, error), end;
  for (; !error && walk != end; walk.increment(error)) {
    // A separate code, so an entry whose type cannot be read is passed over without ending the
    // walk.
    std::error_code kind;
    if (walk->is_regular_file(kind)) found.push_back(walk->path().string());
  }
  if (error) {
    Failure("cannot read the folder %s: %s", path.c_str(), error.message().c_str());
    complete = false;
  }
  std::sort(found.begin(), found.end());
  files.insert(files.end(), found.begin(), found.end());
  return complete;
}

}  // namespace dimsekit::tool::cli
