/*
 * Lists transfer syntax UIDs in the caller's array, the own one ahead of a fixed native table. The
 * pointers are handed out uncopied.
 */
#include "tool/syntax_proposals.h"

#include <cstring>

#include <dimsekit/coding/transfer_syntax.h>

namespace dimsekit::tool {

namespace {

const char* const NativeSyntaxes[] = {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2", "1.2.840.10008.1.2.1.99",
                                      "1.2.840.10008.1.2.2"};

}  // namespace

int SyntaxesToPropose(const TransferSyntaxRow* own, bool withNatives, const char* (&out)[MaximumProposedSyntaxes]) {
  int count = 0;
  if (own) out[count++] = own->UID;
  if (own && !IsNativeSyntax(*own) && !withNatives) return count;
  // An own syntax found in the table is skipped, giving 4; any other gives 1 + 4 = 5, filling out
  // exactly.
  for (const char* uid : NativeSyntaxes)
    if (!own || std::strcmp(own->UID, uid) != 0) out[count++] = uid;
  return count;
}

}  // namespace dimsekit::tool
