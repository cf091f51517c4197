// VR: one data element. Tag, value length, a malloc'ed value buffer (owned or
// borrowed, by flag), the items of a sequence (owned), and the two-letter
// value representation as a TypeCode.
#pragma once

#include <cstdint>

#include <dimsekit/model/array.h>
#include <dimsekit/model/heap.h>
#include <dimsekit/model/little_endian.h>
#include <dimsekit/model/type_code.h>

namespace dimsekit {

class DICOMObject;

class VR {
 public:
  uint16_t Group;                      // group number
  uint16_t Element;                    // element number
  uint32_t Length;                     // value length in bytes
  void* Data;                          // value buffer of Length bytes (malloc/free), or null
  int OwnsValue;                       // TRUE: Data is freed with the element; FALSE: borrowed
  Array<DICOMObject*>* SequenceItems;  // items of a sequence, or null; owned with every item
  uint16_t TypeCode;                   // value representation, 0 when none is known

  // Empty element: Length 0, no value, owns its (absent) value. Tag left to the caller.
  VR();
  // Length rounded up to even; with allocate and a non-zero length a buffer of
  // that size is allocated and an added pad byte set to 0.
  VR(uint16_t group, uint16_t element, uint32_t length, int allocate);
  // Adopts data (malloc'ed) as an owned buffer.
  VR(uint16_t group, uint16_t element, uint32_t length, void* data);
  // Uses data with the given ownership (FALSE: caller memory, never freed here).
  VR(uint16_t group, uint16_t element, uint32_t length, void* data, int releaseMemory);
  VR(const VR&) = delete;
  VR& operator=(const VR&) = delete;
  ~VR();

  // Releases value and items; Data null, Length 0, OwnsValue FALSE. TRUE.
  int Reset();
  // Reset, then a new owned buffer of size rounded up to even (uninitialised).
  // Length is that even size; TRUE when a buffer was obtained (on failure the
  // element is left empty: Data null, Length 0).
  int ReAlloc(uint32_t size);
  // Copies source's value into this element, or applies one of the
  // "[[FIX_TMS]]", "[[RGB_TO_MONO]]", "[[RGB_TO_MONO_PLUS]]" directives.
  // FALSE when source is null, of another tag, or an unknown directive.
  int SetIf(VR* source);

  // Little-endian readers of the own value; 0 when there is no value. Only
  // bytes within Length are read.
  uint16_t GetUInt16() const;
  uint32_t GetUInt32() const;
  uint64_t GetUInt64() const;
  int GetInteger() const;  // first ten characters at most, as a decimal number

  // by (Group, Element), unsigned; inline because the element heaps compare
  // at every level
  bool operator<(const VR& other) const {
    return Group != other.Group ? Group < other.Group : Element < other.Element;
  }
  bool operator>(const VR& other) const;
  bool operator==(const VR& other) const;
};

// The element heaps compare (Group << 16) | Element, which orders as
// operator< does. A null element, which the comparison could not take, gets
// the key of (0000,0000).
template <>
struct HeapKey<VR*, PointeeLess<VR*>> {
  static const bool Cached = true;
  static uint32_t Of(VR* const& vr) {
    return vr ? PackTag(vr->Group, vr->Element) : 0;
  }
};

}  // namespace dimsekit
