// The binary form of the data dictionary ("#!BinRTC"): a 1028-byte header,
// then N keys, N 12-byte entry records and N NUL-terminated keywords, all
// numbers unsigned 32-bit little endian (16-bit in the records):
//   "#!BinRTC" 0D 0A 00 00 | N | keys at, size | entries at, size | keywords at (0: none), size | 988 zero
//   record: group, element, type code (UL is stored 4C 55), 6 unused bytes
// It is read with no parsing or sorting: the keys are stored in order.
#include <dimsekit/model/rtc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <dimsekit/model/rtc_table.h>

namespace dimsekit {

namespace {

const char BinaryMagic[] = "#!BinRTC";  // first eight bytes
const uint32_t MagicBytes = 8;
const uint32_t HeaderBytes = 1028;  // magic 8, CR LF 2, reserved 2, count 4, three (offset, size) pairs 24, reserved 988
const uint32_t KeyBytes = 4;
const uint32_t EntryRecordBytes = 12;  // group 2, element 2, type code 2, unused 6

// Header field offsets.
const uint32_t CountAt = 12, KeysAt = 16, EntriesAt = 24, KeywordsAt = 32;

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

  RTCTable* table = NewRTCTable(count);
  if (!table) return nullptr;
  const uint8_t* key = image + keysAt;
  for (uint32_t i = 0; i < count; ++i, key += KeyBytes) {
    table->Keys[i] = Read32(key);
    if (i && table->Keys[i] < table->Keys[i - 1]) {
      FreeRTCTable(table);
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
    if (nul > text) table->Entries[i].Description = CopyRTCText(text, size_t(nul - text));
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

}  // namespace dimsekit
