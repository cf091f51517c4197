// RTC: the data dictionary, and its text form, one entry per line:
//   (0010,0010) VR="PN" Keyword="PatientName"      tag line
//   { 0x0010, 0x0020, "LO", "Patient ID" },         brace entry (numbers hex or decimal)
// anything else is ignored (comments, blank lines, titles). A file whose
// first line starts with "#!BinRTC" is the binary form (rtc_binary.cpp).
#include <dimsekit/model/rtc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <dimsekit/model/array.h>
#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/heap.h>
#include <dimsekit/model/rtc_table.h>
#include <dimsekit/model/vr.h>

namespace dimsekit {

RTC GlobalRTC(1, nullptr);

RTCTable* NewRTCTable(uint32_t capacity) {
  RTCTable* table = new (std::nothrow) RTCTable;
  if (!table) return nullptr;
  table->Capacity = capacity;
  table->Count = 0;
  table->Keys = new (std::nothrow) uint32_t[capacity ? capacity : 1];
  table->Entries = new (std::nothrow) RTCElement[capacity ? capacity : 1];
  if (!table->Keys || !table->Entries) {
    delete[] table->Keys;
    delete[] table->Entries;
    delete table;
    return nullptr;
  }
  return table;
}

void FreeRTCTable(RTCTable* table) {
  if (!table) return;
  if (table->Entries)
    for (uint32_t i = 0; i < table->Count; ++i) free(const_cast<char*>(table->Entries[i].Description));
  delete[] table->Keys;
  delete[] table->Entries;
  delete table;
}

char* CopyRTCText(const char* text, size_t length) {
  char* copy = static_cast<char*>(malloc(length + 1));
  if (!copy) return nullptr;
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

namespace {

const int LineChars = 1019;             // characters taken by one line read
const char BinaryMagic[] = "#!BinRTC";  // first line of the binary form
const size_t MagicBytes = 8;
const uint32_t DescriptionBytes = 256;  // the caller's keyword buffer in GetTypeCode

// Index of an entry with key, or -1. Any one of equal keys may be found.
int64_t FindIndex(const RTCTable* table, uint32_t key) {
  if (!table || !table->Keys) return -1;
  uint32_t low = 0, high = table->Count;  // search [low, high)
  while (low < high) {
    uint32_t middle = low + (high - low) / 2;
    uint32_t probe = table->Keys[middle];
    if (probe == key) return middle;
    if (probe < key) low = middle + 1; else high = middle;
  }
  return -1;
}

// Orders the table by key through the toolkit's heap. FALSE without a key
// array. A table read in key order (the generated dictionary is written so)
// is left as it is: the heap walks its linked storage by index, which costs
// far more than the whole parse, and would only reproduce the same order.
int SortTable(RTCTable* table) {
  if (!table || !table->Keys) return 0;
  uint32_t i = 1;
  while (i < table->Count && table->Keys[i - 1] <= table->Keys[i]) ++i;
  if (i >= table->Count) return 1;
  typedef FixedArrayElement<unsigned int, RTCElement> Pair;
  PQueue<Pair> heap;
  for (uint32_t i = 0; i < table->Count; ++i) heap.Push(Pair{table->Keys[i], table->Entries[i]});
  for (uint32_t i = 0; i < table->Count; ++i) {
    const Pair& smallest = heap.Pop();
    table->Keys[i] = smallest.Key;
    table->Entries[i] = smallest.Value;
  }
  return 1;
}

// --- text form ------------------------------------------------------------

inline bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Value of a hexadecimal digit; other characters are not rejected and give
// a meaningless digit, as a hand-written dictionary has always been read.
inline uint16_t HexDigit(char c) {
  if (c >= '0' && c <= '9') return uint16_t(c - '0');
  if (c >= 'a' && c <= 'f') return uint16_t(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return uint16_t(c - 'A' + 10);
  return uint16_t(static_cast<unsigned char>(c) & 0x0F);
}

// Four characters as a hexadecimal number; FALSE when the line ends inside them.
bool ReadFourHex(const char* text, uint16_t& value) {
  value = 0;
  for (int i = 0; i < 4; ++i) {
    if (text[i] == '\0') return false;
    value = uint16_t((value << 4) | HexDigit(text[i]));
  }
  return true;
}

inline bool IsLineEnd(char c) { return c == '\0' || c == '\n' || c == '\r'; }

// (gggg,eeee) ... VR="XX" ... Keyword="Name"
bool ParseTagLine(const char* line, int keepDescriptions, RTCElement& entry) {
  uint16_t group, element;
  if (!ReadFourHex(line + 1, group)) return false;
  if (line[5] == '\0') return false;
  const char* p = line + 5;
  while (*p && !IsHexDigit(*p)) ++p;
  if (!ReadFourHex(p, element)) return false;
  const char* vr = strstr(p + 4, "VR=\"");
  if (!vr || vr[4] == '\0' || vr[5] == '\0') return false;
  entry.Group = group;
  entry.Element = element;
  entry.TypeCode = MakeTypeCode(vr[4], vr[5]);
  entry.Description = nullptr;
  if (!keepDescriptions) return true;
  const char* keyword = strstr(vr + 4, "Keyword=\"");
  if (!keyword) return true;
  keyword += 9;
  const char* close = strchr(keyword, '"');
  // An empty keyword is no keyword, as in the binary form.
  if (close && close > keyword) entry.Description = CopyRTCText(keyword, size_t(close - keyword));
  return true;
}

inline bool IsSeparator(char c) { return c == ' ' || c == '"' || c == '\'' || c == ','; }

const char* SkipSeparators(const char* p) {
  while (IsSeparator(*p)) ++p;
  return p;
}

const char* FieldEnd(const char* p) {
  while (!IsSeparator(*p) && !IsLineEnd(*p)) ++p;
  return p;
}

// "0x0010" is hexadecimal, "16" decimal; digits stop at the first other character.
uint16_t ReadNumber(const char* field, const char* end) {
  uint32_t value = 0;
  if (end - field > 2 && (field[1] == 'x' || field[1] == 'X')) {
    for (const char* p = field + 2; p < end && IsHexDigit(*p); ++p) value = (value << 4) | HexDigit(*p);
  } else {
    for (const char* p = field; p < end && *p >= '0' && *p <= '9'; ++p) value = value * 10 + uint32_t(*p - '0');
  }
  return uint16_t(value);
}

// { group, element, "XX", "Description" }. An entry must fit on its line:
// one that ends before its type letters is ignored, and a description
// without a closing quote runs to the end of the line.
bool ParseBraceEntry(const char* line, int keepDescriptions, RTCElement& entry) {
  const char* p = SkipSeparators(line + 1);
  const char* end = FieldEnd(p);
  if (end == p) return false;
  uint16_t group = ReadNumber(p, end);
  p = SkipSeparators(end);
  end = FieldEnd(p);
  if (end == p) return false;
  uint16_t element = ReadNumber(p, end);
  p = SkipSeparators(end);
  end = FieldEnd(p);
  if (end - p < 2) return false;
  entry.Group = group;
  entry.Element = element;
  entry.TypeCode = MakeTypeCode(p[0], p[1]);
  entry.Description = nullptr;
  p = SkipSeparators(end);
  char text[LineChars + 1];  // a description is never longer than its line
  size_t length = 0;
  while (!IsLineEnd(*p) && *p != '"') {
    if (*p == '\\') {
      ++p;
      if (IsLineEnd(*p)) break;
    }
    text[length++] = *p++;
  }
  if (keepDescriptions && length) entry.Description = CopyRTCText(text, length);
  return true;
}

}  // namespace

RTC::RTC(int keepDescriptions, const char* path) : Table(nullptr), KeepDescriptions(keepDescriptions) {
  if (path) LoadFile(path);
}

RTC::~RTC() { Clear(); }

int RTC::Clear() {
  FreeRTCTable(Table);
  Table = nullptr;
  return 1;
}

int RTC::LoadFile(const char* path) {
  if (!path) return 0;
  FILE* file = fopen(path, "rb");
  if (!file) return 0;
  char line[LineChars + 1];
  Array<RTCElement> read;
  bool first = true;
  // A last line without a line end is read as well.
  while (fgets(line, sizeof line, file)) {
    if (first && strncmp(line, BinaryMagic, MagicBytes) == 0) {
      fclose(file);
      return LoadBinary(path);
    }
    first = false;
    RTCElement entry;
    bool added = false;
    if (line[0] == '(') added = ParseTagLine(line, KeepDescriptions, entry);
    else if (line[0] == '{') added = ParseBraceEntry(line, KeepDescriptions, entry);
    if (added) read.Add(entry);
  }
  fclose(file);

  uint32_t count = read.GetSize();
  if (count == 0) return 0;
  RTCTable* table = NewRTCTable(count);
  if (!table) {
    for (uint32_t i = 0; i < count; ++i) free(const_cast<char*>(read.Get(i).Description));
    return 0;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const RTCElement& entry = read.Get(i);
    table->Keys[i] = RTCKey(entry.Group, entry.Element);
    table->Entries[i] = entry;
  }
  table->Count = count;
  SortTable(table);
  Clear();
  Table = table;
  return 1;
}

uint16_t RTC::GetTypeCode(uint16_t group, uint16_t element, char* description) {
  if (description) description[0] = '\0';
  int64_t index = FindIndex(Table, RTCKey(group, element));
  if (index < 0) return 0;
  const RTCElement& entry = Table->Entries[index];
  if (description && entry.Description) {
    size_t length = strlen(entry.Description);
    if (length > DescriptionBytes - 1) length = DescriptionBytes - 1;
    memcpy(description, entry.Description, length);
    description[length] = '\0';
  }
  return entry.TypeCode;
}

int RTC::FindKeyword(RTCElement& entry) {
  if (!Table || !entry.Description) return 0;
  for (uint32_t i = 0; i < Table->Count; ++i) {
    const RTCElement& candidate = Table->Entries[i];
    if (candidate.Description && strcmp(candidate.Description, entry.Description) == 0) {
      entry.Group = candidate.Group;
      entry.Element = candidate.Element;
      entry.TypeCode = candidate.TypeCode;
      return 1;
    }
  }
  return 0;
}

int RTC::FillTypeCode(VR* vr) {
  if (!vr) return 0;
  int64_t index = FindIndex(Table, RTCKey(vr->Group, vr->Element));
  if (index < 0 || Table->Entries[index].TypeCode == 0) return 0;
  if (vr->TypeCode == 0) vr->TypeCode = Table->Entries[index].TypeCode;
  return 1;
}

int RTC::FillTypeCodes(DICOMObject* object) {
  if (!object) return 0;
  DICOMObject scratch;
  while (std::unique_ptr<VR> vr{object->Pop()}) {
    FillTypeCode(vr.get());
    if (scratch.Push(vr.get())) vr.release();
  }
  while (std::unique_ptr<VR> vr{scratch.Pop()}) {
    if (object->Push(vr.get())) vr.release();
  }
  return 1;
}

}  // namespace dimsekit
