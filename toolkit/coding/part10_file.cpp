// DICOM files (PS3.10): an optional 128-byte preamble and "DICM", the file
// meta group 0002 in explicit VR little endian, then the data set; a bare
// data set without preamble is read as well.
//   offset 0: 128 x 00 | 128: "DICM" | 132: (0002,0000) UL ... | data set
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "toolkit/coding/codec_service.h"
#include "toolkit/coding/element_layout.h"
#include "toolkit/platform/memory.h"

static const long PreambleBytes = 128;
static const long DataStartWithPreamble = 132;  // preamble 128, "DICM" 4
static const uint32_t LoadRound = 50000;        // bytes asked per round while loading a file
static const long MappedFileBytes = 1L << 20;   // files from this size on are mapped, not read
static const char* const ImplicitLittleEndianUID = "1.2.840.10008.1.2";
static const uint32_t ImplicitUIDLength = 18;   // "1.2.840.10008.1.2" and a 00H pad

static long DataStart(std::FILE* file) {
  char magic[4];
  if (std::fseek(file, PreambleBytes, SEEK_SET) != 0) return 0;
  if (std::fread(magic, 1, 4, file) != 4) return 0;
  return std::memcmp(magic, "DICM", 4) == 0 ? DataStartWithPreamble : 0;
}

// In explicit VR the sixth byte is the second VR letter; in implicit VR it is
// the second byte of the length, small (or negative for FFFFFFFFH).
static int StartingCode(std::FILE* file, long start) {
  uint8_t head[6];
  if (std::fseek(file, start, SEEK_SET) != 0) return ImplicitLittleEndianCode;
  if (std::fread(head, 1, 6, file) != 6) return ImplicitLittleEndianCode;
  return static_cast<int8_t>(head[5]) > 10 ? ExplicitLittleEndianCode : ImplicitLittleEndianCode;
}

DICOMDataObject* CodecService::LoadDICOMFile(const char* fileName) {
  FileBuffer file;
  if (!file.Open(fileName)) return nullptr;
  long start = DataStart(file.File);
  int code = StartingCode(file.File, start);
  // A large file is mapped whole instead of read through chunks, so its
  // bytes are in memory once, without a second copy in the chunk queue; the
  // decoder reads it as a lent block and copies each value out as usual.
  if (std::fseek(file.File, 0, SEEK_END) == 0 && std::ftell(file.File) >= MappedFileBytes) {
    uint32_t size = 0;
    uint8_t* mapped = static_cast<uint8_t*>(PlatformMapFile(fileName, &size));
    if (mapped && static_cast<uint32_t>(start) <= size) {
      file.Close();
      DICOMDataObject* object = new DICOMDataObject;
      {
        MemoryBuffer source(mapped + start, size - static_cast<uint32_t>(start), 0, LittleEndian);
        if (!Dynamic_Parse(source, object, code)) {
          delete object;
          object = nullptr;
        }
      }
      PlatformUnmapFile(mapped, size);
      return object;
    }
    PlatformUnmapFile(mapped, size);
  }
  std::fseek(file.File, start, SEEK_SET);
  // The whole file is read first; a read error ends it like the end of the
  // file, and what was read is decoded.
  while (file.Fill(LoadRound)) {
  }
  DICOMDataObject* object = new DICOMDataObject;
  if (!Dynamic_Parse(file, object, code)) {
    delete object;
    object = nullptr;
  }
  file.Close();
  return object;
}

static bool WritePreamble(std::FILE* file) {
  uint8_t block[DataStartWithPreamble] = {0};
  std::memcpy(block + PreambleBytes, "DICM", 4);
  return std::fwrite(block, 1, sizeof block, file) == sizeof block;
}

// The raw implicit file names its syntax as the 18-byte implicit UID.
static void NameImplicitSyntax(DICOMObject* object) {
  VR* vr = object->GetVR(MetaGroup, TransferSyntaxElement);
  if (!vr || vr->Length == 0 || vr->Length == ImplicitUIDLength) return;
  uint32_t oldLength = vr->Length;
  if (!vr->ReAlloc(ImplicitUIDLength) || !vr->Data) {
    object->UpdateLength(vr, oldLength);
    return;
  }
  std::memcpy(vr->Data, ImplicitLittleEndianUID, ImplicitUIDLength - 1);
  static_cast<uint8_t*>(vr->Data)[ImplicitUIDLength - 1] = 0;
  object->UpdateLength(vr, oldLength);
}

// The syntax a Part-10 file is written in: the object's own (0002,0010) when
// it has a value, cut to the text area, else implicit VR little endian.
static void ChooseTransferSyntax(DICOMObject* object, char (&text)[256]) {
  std::memset(text, 0, sizeof text);
  VR* vr = object->GetVR(MetaGroup, TransferSyntaxElement);
  if (vr && vr->Data && vr->Length && static_cast<const uint8_t*>(vr->Data)[0]) {
    uint32_t count = vr->Length < sizeof text - 1 ? vr->Length : sizeof text - 1;
    std::memcpy(text, vr->Data, count);
    return;
  }
  char* fallback = TransferSyntaxForCode(ImplicitLittleEndianCode);
  if (fallback) std::strncpy(text, fallback, sizeof text - 1);
  std::free(fallback);
}

// A file is written whole or not at all: every write, the flush of the
// stream and its close are checked, and on any failure (a full disk, a file
// size limit, an encoder stopped by an unknown transfer syntax) the file
// written so far is removed. Only a plain file is removed, never a device or
// what a symbolic link points to.
bool CodecService::SaveDICOMFile(const char* fileName, int format, DICOMObject* object) {
  if (!object) return false;
  if (format != RawImplicitFormat && format != Part10ImplicitFormat && format != Part10Format) return false;
  FileBuffer file;
  if (!file.Create(fileName)) return false;
  std::error_code error;
  const bool plainFile = std::filesystem::is_regular_file(std::filesystem::symlink_status(fileName, error));
  file.WriteFailed = 0;
  bool written = true;
  switch (format) {
    case RawImplicitFormat:
      NameImplicitSyntax(object);
      written = ImplicitLittleEndian_Encode(object, file) != 0;
      break;
    case Part10ImplicitFormat:
      BuildMetaGroup(object, ImplicitLittleEndianUID);
      written = ImplicitLittleEndian_Encode(object, file) != 0 && WritePreamble(file.File);
      break;
    case Part10Format: {
      char syntax[256];
      ChooseTransferSyntax(object, syntax);
      BuildMetaGroup(object, syntax);
      written = Dynamic_Encode(object, file, ExplicitLittleEndianCode) != 0 && WritePreamble(file.File);
      break;
    }
  }
  written = written && file.Flush() && !file.WriteFailed;
  written = file.Close() && written;
  if (!written && plainFile) std::filesystem::remove(fileName, error);
  return written;
}
