// Helpers shared by the decoders: the per-level state with its order and
// length checks, and bounded reads of headers and values. Every read is
// checked against the bytes still buffered in the source first: a decoder
// reads a fully buffered stream and stops at PendingIn 0, so a header or a
// value that does not fit in what is left means the stream was cut, and the
// decoder fails instead of allocating a declared size or reading garbage.
#pragma once

#include <cstdint>

#include <dimsekit/coding/buffer.h>
#include <dimsekit/coding/element_layout.h>
#include <dimsekit/model/little_endian.h>
#include <dimsekit/model/type_code.h>

namespace dimsekit {

class VR;
class MemoryBuffer;
class DICOMObject;

// The state of one decoder level (each nested level has its own).
struct DecoderState {
  uint16_t Group = 0;                       // current group
  uint16_t Element = 0;                     // current element
  uint32_t GroupLengthBound = UndefinedLength;  // largest length an element of the group may declare

  uint32_t Tag() const { return PackTag(Group, Element); }
  // A group different from the current one starts afresh.
  void EnterGroup(uint16_t group);
};

// Each returns 0 when the decoder must stop: an order error with a handler
// installed. Without a handler the report is printed and decoding goes on.
int CheckGroupOrder(DecoderState& state, uint16_t group, const char* message);
int CheckElementOrder(DecoderState& state, uint16_t element, const char* message);
// The length check for a defined length: reports an odd length or one above
// the group's bound; 0 when a handler is installed, the length exceeds FFFFH
// and the bound is not 0.
int CheckLength(const DecoderState& state, uint32_t length, const char* message);

// True when count more bytes are buffered in source.
inline bool Holds(const Buffer& source, uint32_t count) { return source.PendingIn >= count; }
// Reads 16/32-bit numbers in the source's ReadOrder; false when the source
// does not hold them.
bool ReadUInt16(Buffer& source, uint16_t& value);
bool ReadUInt32(Buffer& source, uint32_t& value);
// Reads a declared length into vr as a value of the even size (ReAlloc). An
// odd length whose pad byte is missing because the stream ends right after
// the value takes a 0 pad byte. False when the value does not fit in what is
// left of the source or no buffer could be had.
bool ReadValue(Buffer& source, VR* vr, uint32_t length);
// Moves vr's value (length bytes of it) into a new owning MemoryBuffer with
// the given byte order; vr is left without a value.
MemoryBuffer* TakeValueAsStream(VR* vr, uint32_t length, int order);
// The value read as an unsigned 32-bit number in the given byte order (the
// bytes present, at most four).
uint32_t ValueAsUInt32(const VR* vr, int order);
// Pushes an item into target's last element; an item that no element can
// take is deleted.
void PushItem(DICOMObject* target, DICOMObject* item);
// The VR letters of an explicit element (read here, or the two given
// letters already read) and the length after them: 2 bytes, or 2 reserved
// bytes and 4 for the long form. False when the source does not hold them.
bool ReadExplicitVRAndLength(Buffer& source, const uint8_t* letters, uint16_t& typeCode, uint32_t& length);
// The 32-bit implicit length in the source's ReadOrder, or, when the two low
// bytes were already read, those and the next two as the high bytes (little
// endian). False when the source does not hold them.
bool ReadImplicitLength(Buffer& source, const uint8_t* low, uint32_t& length);

}  // namespace dimsekit
