// Order and length checks of the decoders and bounded value reads.
#include <dimsekit/coding/decoder_checks.h>

#include <cstring>
#include <memory>

#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/error_report.h>
#include <dimsekit/model/type_code.h>

namespace dimsekit {

// Tracks the position within one decoder level, reports elements that are out of order or have
// doubtful lengths, and reads headers and values only after checking that the source has them
// buffered. Entering a new group resets the element number and the length bound, so after
// (0008,0060) an element (0010,0010) is not compared with 0060. The check functions return 1 to go
// on and 0 to stop, while the read functions return false when bytes run short. A failed read may
// already have consumed the first part of a header.
void DecoderState::EnterGroup(uint16_t group) {
  if (group == Group) return;
  Group = group;
  Element = 0;
  GroupLengthBound = UndefinedLength;
}

// ReportError tells whether a handler took the report: with one, order
// errors stop the decoder.
int CheckGroupOrder(DecoderState& state, uint16_t group, const char* message) {
  // Equal groups pass, since consecutive elements normally share one. The tag reported is the
  // state's current one, not that of the offending element.
  if (group >= state.Group) return 1;
  if (ReportError(ErrorEncoding, message, static_cast<int>(state.Tag()))) return 0;
  return 1;
}

int CheckElementOrder(DecoderState& state, uint16_t element, const char* message) {
  if (element >= state.Element) return 1;
  if (ReportError(ErrorEncoding, message, static_cast<int>(state.Tag()))) return 0;
  return 1;
}

int CheckLength(const DecoderState& state, uint32_t length, const char* message) {
  bool aboveBound = length > state.GroupLengthBound;
  if (!aboveBound && !(length & 1)) return 1;
  int handled = ReportError(ErrorEncoding, message, static_cast<int>(state.Tag()));
  ReportError(ErrorEncoding, "Length = %d\n", static_cast<int>(length));
  if (aboveBound) ReportError(ErrorEncoding, "Group Length = %u\n", static_cast<int>(state.GroupLengthBound));
  // A handler alone does not stop decoding here. With a bound of 100, a length of 102 is reported
  // and accepted, but 70000 returns 0 when a handler took the first report.
  if (handled && length > MaxShortFormLength && state.GroupLengthBound != 0) return 0;
  ReportError(ErrorEncoding, "Continuing parsing", 0);
  return 1;
}

bool ReadUInt16(Buffer& source, uint16_t& value) {
  // The >> operator returns the buffer rather than a result, so the shortage has to be found
  // beforehand.
  if (!Holds(source, 2)) return false;
  source >> value;
  return true;
}

bool ReadUInt32(Buffer& source, uint32_t& value) {
  if (!Holds(source, 4)) return false;
  source >> value;
  return true;
}

bool ReadValue(Buffer& source, VR* vr, uint32_t length) {
  if (length == 0) return true;
  if (!Holds(source, length)) return false;
  // For a declared length of 5, ReAlloc provides 6 bytes. If 6 are buffered, all are read, so the
  // pad is consumed too; if only 5 are left, the sixth is set to 0 and 5 are read.
  bool padMissing = (length & 1) && !Holds(source, length + 1);
  if (!vr->ReAlloc(length) || !vr->Data) return false;
  uint8_t* bytes = static_cast<uint8_t*>(vr->Data);
  if (padMissing) {
    bytes[length] = 0;
    return source.Read(bytes, length);
  }
  return source.Read(bytes, vr->Length);
}

MemoryBuffer* TakeValueAsStream(VR* vr, uint32_t length, int order) {
  uint8_t* data = static_cast<uint8_t*>(vr->Data);
  // Limits the stream to what the value really holds; a smaller length, such as 5 of a padded 6,
  // leaves the pad byte out.
  if (length > vr->Length) length = vr->Length;
  // The new stream frees the block, so vr must let go of it here or it would be freed twice. The
  // caller owns the returned stream.
  vr->Data = nullptr;
  vr->Length = 0;
  vr->OwnsValue = 1;
  return new MemoryBuffer(data, data ? length : 0, 1, order);
}

uint32_t ValueAsUInt32(const VR* vr, int order) {
  if (!vr->Data) return 0;
  const uint8_t* bytes = static_cast<const uint8_t*>(vr->Data);
  // Shorter values are not an error: bytes 01 02 give 0201H in little endian order and 0102H
  // otherwise.
  uint32_t count = vr->Length < 4 ? vr->Length : 4;
  uint32_t value = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (order == LittleEndian)
      value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    else
      value = (value << 8) | bytes[i];
  }
  return value;
}

void PushItem(DICOMObject* target, DICOMObject* item) {
  std::unique_ptr<DICOMObject> owned(item);
  // Ownership is released only after Push accepts the item; otherwise the unique_ptr deletes it on
  // return.
  if (target->Push(item)) owned.release();
}

bool ReadExplicitVRAndLength(Buffer& source, const uint8_t* letters, uint16_t& typeCode, uint32_t& length) {
  uint8_t read[2];
  if (!letters) {
    if (!Holds(source, 2) || !source.Read(read, 2)) return false;
    letters = read;
  }
  typeCode = MakeTypeCode(static_cast<char>(letters[0]), static_cast<char>(letters[1]));
  if (!IsLongFormVR(typeCode)) {
    uint16_t shortLength = 0;
    if (!ReadUInt16(source, shortLength)) return false;
    length = shortLength;
    return true;
  }
  // Checks the reserved bytes and the length together, so the skip and the read that follow cannot
  // run short.
  if (!Holds(source, 6)) return false;
  source.SkipBytes(2);
  return ReadUInt32(source, length);
}

bool ReadImplicitLength(Buffer& source, const uint8_t* low, uint32_t& length) {
  if (!low) return ReadUInt32(source, length);
  uint8_t high[2];
  if (!Holds(source, 2) || !source.Read(high, 2)) return false;
  // Bytes 34 12 already read, followed by 01 00, give 00011234H. The casts keep the shift by 24
  // out of signed arithmetic.
  length = low[0] | (static_cast<uint32_t>(low[1]) << 8) | (static_cast<uint32_t>(high[0]) << 16) |
           (static_cast<uint32_t>(high[1]) << 24);
  return true;
}

}  // namespace dimsekit
