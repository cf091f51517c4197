// Transfer syntaxes as people name them on the command line and in lines:
// a UID, or a name of the toolkit's table of transfer syntaxes with case,
// blanks and punctuation ignored ("ExplicitVRLittleEndian",
// "explicit-vr-little-endian" and "1.2.840.10008.1.2.1" are one syntax).
#pragma once

#include <string>
#include <vector>

namespace dimsekit::tool::cli {

// "Explicit VR Little Endian (1.2.840.10008.1.2.1)", or the UID alone when
// the table does not know it.
std::string SyntaxName(const char* uid);
// The table's short name alone ("ExplicitVRLittleEndian"), or the UID.
std::string SyntaxKeyword(const char* uid);

// The UIDs of names, in their order. False, after saying which name is not
// known, when one is not.
bool SyntaxUIDs(const std::vector<std::string>& names, std::vector<std::string>& uids);

}  // namespace dimsekit::tool::cli
