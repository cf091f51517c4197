// DICOM files (PS3.10): an optional 128-byte preamble and "DICM", the file
// meta group 0002 in explicit VR little endian, then the data set; a bare
// data set without preamble is read as well.
//   offset 0: 128 x 00 | 128: "DICM" | 132: (0002,0000) UL ... | data set
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include <dimsekit/coding/codec_service.h>
#include <dimsekit/coding/element_layout.h>
#include <dimsekit/coding/file_content.h>
#include <dimsekit/coding/part10_writer.h>
#include <dimsekit/coding/pass_through.h>

namespace dimsekit {

static const uint32_t PreambleBytes = 128;
static const uint32_t DataStartWithPreamble = 132;  // preamble 128, "DICM" 4
static const uint32_t DetectionBytes = 6;          // the head the starting syntax is told from
static const char* const ImplicitLittleEndianUID = "1.2.840.10008.1.2";
static const uint32_t ImplicitUIDLength = 18;   // "1.2.840.10008.1.2" and a 00H pad

// The first count queued bytes of a file when its first chunk holds them
// (the whole-file read puts a full first block there), else null.
static const uint8_t* Head(Buffer& file, uint32_t count) {
  if (file.Incoming.GetSize() == 0) return nullptr;
  const BufferSpace* first = file.Incoming.Get(0);
  return first->BlockSize - first->Index >= count ? first->Data + first->Index : nullptr;
}

static uint32_t DataStart(Buffer& file) {
  const uint8_t* head = Head(file, DataStartWithPreamble);
  return head && std::memcmp(head + PreambleBytes, "DICM", 4) == 0 ? DataStartWithPreamble : 0;
}

// In explicit VR the sixth byte is the second VR letter; in implicit VR it is
// the second byte of the length, small (or negative for FFFFFFFFH).
static int StartingCode(Buffer& file) {
  const uint8_t* head = Head(file, DetectionBytes);
  return head && static_cast<int8_t>(head[5]) > 10 ? ExplicitLittleEndianCode : ImplicitLittleEndianCode;
}

// The whole file is read into the queue first, and the stream closed: a
// file cut meanwhile cannot disturb the decoder, and a stream that is no
// regular file (a pipe, a device) is read only until it ends, within
// MaxStreamBytes. The preamble test and the syntax detection look at the
// queued bytes, so streams that cannot be positioned are told apart too.
DICOMDataObject* CodecService::LoadDICOMFile(const char* fileName) {
  auto object = std::make_unique<DICOMDataObject>();
  if (!LoadDICOMFile(fileName, object.get())) return nullptr;
  return object.release();  // the caller's
}

int CodecService::LoadDICOMFile(const char* fileName, DICOMObject* target) {
  if (!target) return 0;
  FileBuffer file;
  if (!file.Open(fileName)) return 0;
  if (!ReadWholeFile(file, fileName)) return 0;
  uint32_t start = DataStart(file);
  if (start && !file.SkipBytes(start)) return 0;
  return Dynamic_Parse(file, target, StartingCode(file)) ? 1 : 0;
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
  // The syntax the data set is written in must carry its pixel data as they
  // are; when it cannot, no file is made and the object stays as it was. A
  // syntax the table does not know stops the encoder below instead.
  char syntax[256];
  ChooseTransferSyntax(object, syntax);
  const TransferSyntaxRow* implicit = FindTransferSyntax(ImplicitLittleEndianUID);
  const TransferSyntaxRow* written = format == Part10Format && syntax[0] ? TransferSyntaxOfObject(object) : implicit;
  if (written && !CheckCanCarry(object, *written)) return false;
  FileBuffer file;
  if (!file.Create(fileName)) return false;
  std::error_code error;
  const bool plainFile = std::filesystem::is_regular_file(std::filesystem::symlink_status(fileName, error));
  file.WriteFailed = 0;
  bool done = true;
  switch (format) {
    case RawImplicitFormat:
      NameImplicitSyntax(object);
      done = ImplicitLittleEndian_Encode(object, file) != 0;
      break;
    case Part10ImplicitFormat:
      BuildMetaGroup(object, ImplicitLittleEndianUID);
      done = ImplicitLittleEndian_Encode(object, file) != 0 && WritePart10Preamble(file);
      break;
    case Part10Format:
      done = EncodePart10File(*this, object, file, syntax, nullptr);
      break;
  }
  done = done && file.Flush() && !file.WriteFailed;
  done = file.Close() && done;
  if (!done && plainFile) std::filesystem::remove(fileName, error);
  return done;
}

}  // namespace dimsekit
