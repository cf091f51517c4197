// RTC: the data dictionary. Text form, one entry per line:
//   (0010,0010) VR="PN" Keyword="PatientName"      tag line
//   { 0x0010, 0x0020, "LO", "Patient ID" },         brace entry (numbers hex or decimal)
// anything else is ignored. Binary form ("#!BinRTC"): a 1028-byte header,
// then N keys, N 12-byte entry records and N NUL-terminated keywords, all
// numbers little endian:
//   "#!BinRTC" 0D 0A 00 00 | N | keys at, size | entries at, size | keywords at, size | 988 zero
#include "toolkit/model/rtc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "toolkit/model/array.h"
#include "toolkit/model/dicom_object.h"
#include "toolkit/model/vr.h"

RTC GlobalRTC(1, nullptr);

namespace {

const int LineChars = 1019;             // characters taken by one line read
const char BinaryMagic[] = "#!BinRTC";  // first eight bytes of the binary form
const uint32_t MagicBytes = 8;
const uint32_t HeaderBytes = 1028;  // magic 8, CR LF 2, reserved 2, count 4, three (offset, size) pairs 24, reserved 988
const uint32_t KeyBytes = 4;
const uint32_t EntryRecordBytes = 12;   // group 2, element 2, type code 2, unused 6
const uint32_t DescriptionBytes = 256;  // the caller's keyword buffer in GetTypeCode

// Header field offsets.
const uint32_t CountAt = 12, KeysAt = 16, EntriesAt = 24, KeywordsAt = 32;

inline uint32_t KeyOf(uint16_t group, uint16_t element) { return (uint32_t(group) << 16) | element; }

// --- tables ---------------------------------------------------------------

RTCTable* NewTable(uint32_t capacity) {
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

void FreeTable(RTCTable* table) {
  if (!table) return;
  if (table->Entries)
    for (uint32_t i = 0; i < table->Count; ++i) free(const_cast<char*>(table->Entries[i].Description));
  delete[] table->Keys;
  delete[] table->Entries;
  delete table;
}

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

char* CopyOf(const char* text, size_t length) {
  char* copy = static_cast<char*>(malloc(length + 1));
  if (!copy) return nullptr;
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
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
  if (close && close > keyword) entry.Description = CopyOf(keyword, size_t(close - keyword));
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
  if (keepDescriptions && length) entry.Description = CopyOf(text, length);
  return true;
}

// --- binary form ----------------------------------------------------------

inline uint32_t Read32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint16_t Read16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline void Write32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline void Write16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }

// True when [offset, offset + length) lies inside an image of size bytes.
inline bool Inside(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// A new table from a binary image, or null when the image is not a complete,
// consistent binary dictionary with at least one entry. Every block is
// checked against the image size before it is read, and the keys must be in
// ascending order for the binary search.
RTCTable* ParseImage(const uint8_t* image, uint64_t size, int keepDescriptions) {
  if (!image || size < HeaderBytes || memcmp(image, BinaryMagic, MagicBytes) != 0) return nullptr;
  uint32_t count = Read32(image + CountAt);
  uint32_t keysAt = Read32(image + KeysAt), keysSize = Read32(image + KeysAt + 4);
  uint32_t entriesAt = Read32(image + EntriesAt), entriesSize = Read32(image + EntriesAt + 4);
  uint32_t keywordsAt = Read32(image + KeywordsAt), keywordsSize = Read32(image + KeywordsAt + 4);
  if (count == 0) return nullptr;
  if (keysSize < uint64_t(count) * KeyBytes || !Inside(keysAt, uint64_t(count) * KeyBytes, size)) return nullptr;
  if (entriesSize < uint64_t(count) * EntryRecordBytes ||
      !Inside(entriesAt, uint64_t(count) * EntryRecordBytes, size))
    return nullptr;
  bool keywords = keepDescriptions && keywordsAt != 0;
  if (keywords && !Inside(keywordsAt, keywordsSize, size)) return nullptr;

  RTCTable* table = NewTable(count);
  if (!table) return nullptr;
  const uint8_t* key = image + keysAt;
  for (uint32_t i = 0; i < count; ++i, key += KeyBytes) {
    table->Keys[i] = Read32(key);
    if (i && table->Keys[i] < table->Keys[i - 1]) {
      FreeTable(table);
      return nullptr;
    }
  }
  const uint8_t* record = image + entriesAt;
  for (uint32_t i = 0; i < count; ++i, record += EntryRecordBytes) {
    RTCElement& entry = table->Entries[i];
    entry.Group = Read16(record);
    entry.Element = Read16(record + 2);
    entry.TypeCode = Read16(record + 4);
    entry.Description = nullptr;
  }
  table->Count = count;
  if (!keywords) return table;
  const char* text = reinterpret_cast<const char*>(image + keywordsAt);
  const char* textEnd = text + keywordsSize;
  for (uint32_t i = 0; i < count && text < textEnd; ++i) {
    const char* nul = static_cast<const char*>(memchr(text, '\0', size_t(textEnd - text)));
    if (!nul) break;  // a cut keyword block: the rest stay without keywords
    if (nul > text) table->Entries[i].Description = CopyOf(text, size_t(nul - text));
    text = nul + 1;
  }
  return table;
}

// The binary image of table (malloc'ed), its size in size. With
// keepDescriptions the keyword block is written and every keyword is
// released from the table as it is copied.
uint8_t* BuildImage(RTCTable* table, int keepDescriptions, uint64_t& size) {
  uint32_t count = table->Capacity;
  uint64_t keywordsSize = 0;
  if (keepDescriptions)
    for (uint32_t i = 0; i < count; ++i)
      keywordsSize += (table->Entries[i].Description ? strlen(table->Entries[i].Description) : 0) + 1;
  uint64_t keysAt = HeaderBytes, entriesAt = keysAt + uint64_t(KeyBytes) * count;
  uint64_t keywordsAt = entriesAt + uint64_t(EntryRecordBytes) * count;
  size = keywordsAt + keywordsSize;
  if (size > 0xFFFFFFFFu) return nullptr;
  uint8_t* image = static_cast<uint8_t*>(calloc(1, size_t(size)));
  if (!image) return nullptr;
  memcpy(image, BinaryMagic, MagicBytes);
  image[8] = 0x0D;
  image[9] = 0x0A;
  Write32(image + CountAt, count);
  Write32(image + KeysAt, uint32_t(keysAt));
  Write32(image + KeysAt + 4, KeyBytes * count);
  Write32(image + EntriesAt, uint32_t(entriesAt));
  Write32(image + EntriesAt + 4, EntryRecordBytes * count);
  Write32(image + KeywordsAt, keepDescriptions ? uint32_t(keywordsAt) : 0);
  Write32(image + KeywordsAt + 4, uint32_t(keywordsSize));
  for (uint32_t i = 0; i < count; ++i) {
    Write32(image + keysAt + uint64_t(KeyBytes) * i, table->Keys[i]);
    uint8_t* record = image + entriesAt + uint64_t(EntryRecordBytes) * i;
    Write16(record, table->Entries[i].Group);
    Write16(record + 2, table->Entries[i].Element);
    Write16(record + 4, table->Entries[i].TypeCode);  // so UL appears as 4C 55
  }
  if (keepDescriptions) {
    char* text = reinterpret_cast<char*>(image + keywordsAt);
    for (uint32_t i = 0; i < count; ++i) {
      RTCElement& entry = table->Entries[i];
      size_t length = entry.Description ? strlen(entry.Description) : 0;
      if (length) memcpy(text, entry.Description, length);
      text += length + 1;  // calloc gave the terminating NUL
      free(const_cast<char*>(entry.Description));
      entry.Description = nullptr;
    }
  }
  return image;
}

}  // namespace

RTC::RTC(int keepDescriptions, const char* path) : Table(nullptr), KeepDescriptions(keepDescriptions) {
  if (path) LoadFile(path);
}

RTC::~RTC() { Clear(); }

int RTC::Clear() {
  FreeTable(Table);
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
  RTCTable* table = NewTable(count);
  if (!table) {
    for (uint32_t i = 0; i < count; ++i) free(const_cast<char*>(read.Get(i).Description));
    return 0;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const RTCElement& entry = read.Get(i);
    table->Keys[i] = KeyOf(entry.Group, entry.Element);
    table->Entries[i] = entry;
  }
  table->Count = count;
  SortTable(table);
  Clear();
  Table = table;
  return 1;
}

int RTC::LoadBinary(const char* path) {
  if (!path) return 0;
  FILE* file = fopen(path, "rb");
  if (!file) return 0;
  uint8_t* image = nullptr;
  long size = -1;
  if (fseek(file, 0, SEEK_END) == 0) size = ftell(file);
  if (size >= long(HeaderBytes) && fseek(file, 0, SEEK_SET) == 0) {
    image = static_cast<uint8_t*>(malloc(size_t(size)));
    if (image && fread(image, 1, size_t(size), file) != size_t(size)) {
      free(image);
      image = nullptr;
    }
  }
  fclose(file);
  if (!image) return 0;
  RTCTable* table = ParseImage(image, uint64_t(size), KeepDescriptions);
  free(image);
  if (!table) return 0;
  Clear();
  Table = table;
  return 1;
}

int RTC::LoadImage(const void* image, uint32_t size) {
  RTCTable* table = ParseImage(static_cast<const uint8_t*>(image), size, KeepDescriptions);
  if (!table) return 0;
  Clear();
  Table = table;
  return 1;
}

uint16_t RTC::GetTypeCode(uint16_t group, uint16_t element, char* description) {
  if (description) description[0] = '\0';
  int64_t index = FindIndex(Table, KeyOf(group, element));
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
  int64_t index = FindIndex(Table, KeyOf(vr->Group, vr->Element));
  if (index < 0 || Table->Entries[index].TypeCode == 0) return 0;
  if (vr->TypeCode == 0) vr->TypeCode = Table->Entries[index].TypeCode;
  return 1;
}

int RTC::FillTypeCodes(DICOMObject* object) {
  if (!object) return 0;
  DICOMObject scratch;
  while (VR* vr = object->Pop()) {
    FillTypeCode(vr);
    if (!scratch.Push(vr)) delete vr;
  }
  while (VR* vr = scratch.Pop()) {
    if (!object->Push(vr)) delete vr;
  }
  return 1;
}

int RTC::WriteBinary(const char* textPath, const char* binaryPath, int keepDescriptions) {
  RTC source(keepDescriptions, nullptr);
  if (!source.LoadFile(textPath)) return 1;
  uint64_t size = 0;
  uint8_t* image = BuildImage(source.Table, keepDescriptions, size);
  if (!image) return 1;
  FILE* file = binaryPath ? fopen(binaryPath, "wb") : nullptr;
  if (!file) {
    free(image);
    return 2;
  }
  bool written = fwrite(image, 1, size_t(size), file) == size_t(size);
  if (fclose(file) != 0) written = false;
  free(image);
  // A half-written file would be taken for a dictionary (and look up to
  // date to a build): leave none behind. Devices and the like stay.
  if (!written) {
    std::error_code ignored;
    if (std::filesystem::is_regular_file(binaryPath, ignored)) std::filesystem::remove(binaryPath, ignored);
    return 2;
  }
  return 0;
}
