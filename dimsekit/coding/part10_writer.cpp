/*
 * Builds the head of a Part 10 file and encodes the object that follows it. Encoding comes first
 * and the preamble goes out afterwards by a raw send, so a failed encode sends no preamble.
 */
#include <dimsekit/coding/part10_writer.h>

#include <cstring>

#include <dimsekit/coding/element_layout.h>
#include <dimsekit/model/type_code.h>

namespace dimsekit {

static const uint32_t PreambleBytes = 128;
static const uint32_t AETitleCharacters = 16;

bool WritePart10Preamble(Buffer& file) {
  uint8_t block[PreambleBytes + 4] = {0};
  std::memcpy(block + PreambleBytes, "DICM", 4);
  return file.SendRaw(block, sizeof block) > 0;
}

// (0002,0016) AE: at most 16 characters of title, made even with a space.
static void PushSourceAETitle(DICOMObject* object, const char* title) {
  // The count is tested before the character, so a title of 16 characters needs no terminator.
  uint32_t length = 0;
  while (length < AETitleCharacters && title[length]) ++length;
  if (length == 0) return;
  VR* vr = new VR(MetaGroup, SourceAETitleElement, length, 1);
  if (!vr->Data) {
    delete vr;
    return;
  }
  std::memset(vr->Data, ' ', vr->Length);
  std::memcpy(vr->Data, title, length);
  vr->TypeCode = TypeAE;
  if (!object->Push(vr)) delete vr;
}

bool EncodePart10File(CodecService& codec, DICOMObject* object, Buffer& file, const char* transferSyntaxUID,
                      const char* sourceAETitle) {
  if (!object) return false;
  // Must come before the AE title is pushed: it removes group 0002, and an element added earlier
  // would go with it.
  codec.BuildMetaGroup(object, transferSyntaxUID);
  if (sourceAETitle) PushSourceAETitle(object, sourceAETitle);
  return codec.Dynamic_Encode(object, file, ExplicitLittleEndianCode) != 0 && WritePart10Preamble(file);
}

}  // namespace dimsekit
