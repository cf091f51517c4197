/*
 * Translates between transfer syntax UIDs and the names of the toolkit's table. SyntaxName and
 * SyntaxKeyword look a UID up and fall back to the UID text itself, while SyntaxUIDs resolves each
 * word to a UID or reports it through Failure.
 */
#include "tool/dimsekit_cli/syntax_names.h"

#include <cctype>

#include "tool/dimsekit_cli/output.h"
#include <dimsekit/coding/transfer_syntax.h>

namespace dimsekit::tool::cli {

namespace {

// Letters and digits only, in lower case.
std::string Folded(const char* text) {
  std::string folded;
  for (const char* c = text; *c; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c)))
      folded += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  return folded;
}

}  // namespace

std::string SyntaxName(const char* uid) {
  const TransferSyntaxRow* row = FindTransferSyntax(uid);
  return row ? std::string(row->Name) + " (" + uid + ")" : std::string(uid);
}

std::string SyntaxKeyword(const char* uid) {
  const TransferSyntaxRow* row = FindTransferSyntax(uid);
  if (!row) return uid;
  std::string keyword;
  for (const char* c = row->Name; *c; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) keyword += *c;
  return keyword;
}

bool SyntaxUIDs(const std::vector<std::string>& names, std::vector<std::string>& uids) {
  uids.clear();
  for (const std::string& name : names) {
    const TransferSyntaxRow* found = FindTransferSyntax(name.c_str());
    // Scans the table only when the text is no known UID. Both sides are folded, so "Explicit-VR
    // Little Endian" compares as "explicitvrlittleendian", and the first matching row wins.
    for (int i = 0; !found && i < TransferSyntaxTableCount; ++i)
      if (Folded(TransferSyntaxTable[i].Name) == Folded(name.c_str())) found = &TransferSyntaxTable[i];
    if (!found) {
      Failure("unknown transfer syntax: %s", name.c_str());
      // UIDs of the names before the unknown one stay in uids.
      return false;
    }
    uids.push_back(found->UID);
  }
  return true;
}

}  // namespace dimsekit::tool::cli
