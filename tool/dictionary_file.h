// Where the programs find their data dictionary "dd.txt": the working
// directory, the folder of the executable, ../share/dimsekit beside that
// folder (an installed program, wherever its prefix was moved), then the
// share folder of the prefix the build was configured for.
#pragma once

namespace dimsekit::tool {

// Loads the first dictionary found into GlobalRTC. False when none loads:
// keywords and value representations are then unknown.
bool LoadDictionary();

}  // namespace dimsekit::tool
