/*
 * Writes one Failure line for each UID of a retrieve's list, after turning every byte that is not
 * plain printable ASCII into a visible escape.
 */
#include "tool/dimsekit_cli/failed_list.h"

#include <cstdio>
#include <string>

#include "tool/dimsekit_cli/output.h"

namespace dimsekit::tool::cli {

namespace {
// The backslash is escaped too, so an escape cannot be mistaken for the peer's own text: "1\n2"
// becomes 1\x0A2.
std::string Escaped(const UID& uid) {
  std::string text;
  for (uint32_t i = 0; i < uid.GetSize() && uid.Text[i]; ++i) {
    unsigned char c = static_cast<unsigned char>(uid.Text[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      text += hex;
    }
  }
  return text;
}
}  // namespace

void SayFailedInstances(Array<UID>& uids) {
  for (uint32_t i = 0; i < uids.GetSize(); ++i) Failure("failed instance %s", Escaped(uids.Get(i)).c_str());
}

}  // namespace dimsekit::tool::cli
