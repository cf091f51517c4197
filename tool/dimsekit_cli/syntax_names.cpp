#include "tool/dimsekit_cli/syntax_names.h"

#include <cctype>
#include <cstring>

#include "tool/dimsekit_cli/output.h"
#include <dimsekit/coding/codec_service.h>

namespace dimsekit::tool::cli {

namespace {

// The names the toolkit knows for the syntaxes it codes natively.
struct NamedSyntax {
  const char* UID;
  const char* Name;
};
const NamedSyntax Named[] = {
    {"1.2.840.10008.1.2", "Implicit VR Little Endian"},
    {"1.2.840.10008.1.2.1", "Explicit VR Little Endian"},
    {"1.2.840.10008.1.2.2", "Explicit VR Big Endian"},
};

// Letters and digits only, in lower case.
std::string Folded(const char* text) {
  std::string folded;
  for (const char* c = text; *c; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) folded += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  return folded;
}

const NamedSyntax* FindByUID(const char* uid) {
  for (const NamedSyntax& entry : Named)
    if (std::strcmp(entry.UID, uid) == 0) return &entry;
  return nullptr;
}

}  // namespace

std::string SyntaxName(const char* uid) {
  const NamedSyntax* entry = FindByUID(uid);
  return entry ? std::string(entry->Name) + " (" + uid + ")" : std::string(uid);
}

std::string SyntaxKeyword(const char* uid) {
  const NamedSyntax* entry = FindByUID(uid);
  if (!entry) return uid;
  std::string keyword;
  for (const char* c = entry->Name; *c; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) keyword += *c;
  return keyword;
}

bool SyntaxUIDs(const std::vector<std::string>& names, std::vector<std::string>& uids) {
  uids.clear();
  for (const std::string& name : names) {
    const char* found = nullptr;
    if (TransferSyntaxCode(name.c_str())) found = name.c_str();
    for (const NamedSyntax& entry : Named)
      if (!found && Folded(entry.Name) == Folded(name.c_str())) found = entry.UID;
    if (!found) {
      Failure("unknown transfer syntax: %s", name.c_str());
      return false;
    }
    uids.push_back(found);
  }
  return true;
}

}  // namespace dimsekit::tool::cli
