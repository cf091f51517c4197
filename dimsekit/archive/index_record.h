// IndexRecord: what the index keeps of one stored object, read from its
// data set: the value of every stored (not derived) attribute of the
// table, as text without its padding, and the name of its file in the
// archive's folder.
#pragma once

#include <string>
#include <vector>

namespace dimsekit {

class DICOMObject;

struct IndexRecord {
  std::vector<std::string> Values;  // by row of IndexAttributes; "" for derived rows and absent attributes
  std::string File;                 // its name in the folder (no '/'), set by whoever kept the file
  std::string TransferSyntax;       // the UID its file is in: the object's (0002,0010), or set by whoever kept it

  const std::string& Value(uint16_t group, uint16_t element) const;
};

// Reads the record's values from object (not drained). False when the
// object has no SOP Instance UID, which an index cannot file.
bool ReadIndexRecord(DICOMObject& object, IndexRecord& record);

// An element's text as an index keeps it: leading and trailing spaces and
// trailing NULs (a UID's pad) dropped.
std::string TrimmedValue(const char* data, size_t length);

}  // namespace dimsekit
