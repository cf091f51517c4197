// RTC: the data dictionary. Maps a tag to its value representation and
// keyword; loaded from a text file of tag lines and brace entries, or from
// its binary form ("#!BinRTC"), and answered by binary search on sorted keys
// (key = group * 65536 + element).
#pragma once

#include <cstdint>

namespace dimsekit {

class VR;
class DICOMObject;

struct RTCElement {
  uint16_t Group;
  uint16_t Element;
  uint16_t TypeCode;        // first letter in the high byte, 0 when none
  const char* Description;  // keyword owned by the dictionary, or null
};

struct RTCTable {
  uint32_t Capacity;     // size of both arrays
  uint32_t Count;        // entries in use
  uint32_t* Keys;        // sorted ascending after a load
  RTCElement* Entries;   // parallel to Keys
};

class RTC {
 public:
  RTCTable* Table;       // loaded table, or null (every lookup fails)
  int KeepDescriptions;  // FALSE: loading drops all keywords

  explicit RTC(int keepDescriptions = 1, const char* path = nullptr);
  RTC(const RTC&) = delete;
  RTC& operator=(const RTC&) = delete;
  ~RTC();

  // TRUE when a table was loaded from the text or binary file at path. A
  // failed or empty load keeps the previous table.
  int LoadFile(const char* path);
  int LoadBinary(const char* path);
  // Takes over a whole binary file image held in memory.
  int LoadImage(const void* image, uint32_t size);
  int Clear();

  // TypeCode of the entry, 0 when none. description (256 bytes), when not
  // null, receives the keyword or the empty text.
  uint16_t GetTypeCode(uint16_t group, uint16_t element, char* description = nullptr);
  // Fills entry's Group, Element and TypeCode from the first entry in key
  // order whose keyword equals entry.Description.
  int FindKeyword(RTCElement& entry);
  // Sets vr's TypeCode from the dictionary when it has none; FALSE when the
  // tag has no entry with a type code.
  int FillTypeCode(VR* vr);
  int FillTypeCodes(DICOMObject* object);

  // 0 written, 1 loading textPath failed, 2 creating binaryPath failed.
  static int WriteBinary(const char* textPath, const char* binaryPath, int keepDescriptions);
};

// The process-wide dictionary: empty (descriptions kept) until the program loads one.
extern RTC GlobalRTC;

}  // namespace dimsekit
