/*
 * Looks up SOP classes in a constant table, by binary search from UID to keyword and by linear
 * scan the other way.
 */
#include <dimsekit/dimse/sop_class_names.h>

#include <cstring>
#include <string>

namespace dimsekit {

const char* SOPClassKeyword(const char* uid) {
  if (!uid) return nullptr;
  std::string key(uid);
  while (!key.empty() && (key.back() == ' ' || key.back() == '\0')) key.pop_back();
  int low = 0, high = SOPClassNameCount - 1;
  while (low <= high) {
    int middle = (low + high) / 2;
    // Halving works only while the rows stay in strcmp order, where "1.2.10" comes before "1.2.2".
    int order = std::strcmp(SOPClassNames[middle].UID, key.c_str());
    if (order == 0) return SOPClassNames[middle].Keyword;
    if (order < 0)
      low = middle + 1;
    else
      high = middle - 1;
  }
  return nullptr;
}

const char* SOPClassUIDOfKeyword(const char* keyword) {
  if (!keyword) return nullptr;
  // The rows are sorted by UID, not by keyword, so this scans from the start.
  for (int i = 0; i < SOPClassNameCount; ++i)
    if (std::strcmp(SOPClassNames[i].Keyword, keyword) == 0) return SOPClassNames[i].UID;
  return nullptr;
}

}  // namespace dimsekit
