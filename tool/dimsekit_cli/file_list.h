// The files a path names: a file itself, or every regular file below a
// folder, recursively, in name order (links to folders are not followed,
// so a loop of links ends). A path that cannot be read is reported.
#pragma once

#include <string>
#include <vector>

namespace dimsekit::tool::cli {

// Appends the files of path to files. False, after saying why on standard
// error, when path does not exist or a folder of it cannot be listed (the
// files found are still appended).
bool CollectFiles(const std::string& path, std::vector<std::string>& files);

}  // namespace dimsekit::tool::cli
