// VR: construction, value buffers and the little-endian value readers. The
// SetIf directives live in vr_set_if.cpp.
#include <dimsekit/model/vr.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/error_report.h>
#include <dimsekit/model/little_endian.h>

namespace dimsekit {

namespace {
const uint32_t UndefinedLength = 0xFFFFFFFFu;
const uint32_t LargestEvenLength = 0xFFFFFFFEu;
}  // namespace

VR::VR()
    : Group(0), Element(0), Length(0), Data(nullptr), OwnsValue(1), SequenceItems(nullptr), TypeCode(0) {}

VR::VR(uint16_t group, uint16_t element, uint32_t length, int allocate)
    : Group(group), Element(element), Length(length), Data(nullptr), OwnsValue(1), SequenceItems(nullptr),
      TypeCode(0) {
  // An undefined length is a marker, not a size: it is kept as it is (Push
  // turns it into 0) rather than rounded past the 32-bit range.
  if (length == UndefinedLength) return;
  // A length of 5 becomes 6. FFFFFFFFH, the one odd value that would wrap to 0 here, has already
  // returned.
  if (Length & 1) ++Length;
  if (!allocate || Length == 0) return;
  Data = std::malloc(Length);
  if (!Data) {
    ReportError(ErrorMemory, "VR: out of memory allocating %d bytes\n", static_cast<int>(Length));
    Length = 0;
    return;
  }
  // Tests the parameter, since the member is even by now; the other bytes stay as malloc left
  // them.
  if (length & 1) static_cast<uint8_t*>(Data)[Length - 1] = 0;
}

// Length is kept as given, even when odd, because the size of the caller's buffer cannot be
// changed here.
VR::VR(uint16_t group, uint16_t element, uint32_t length, void* data)
    : Group(group), Element(element), Length(length), Data(data), OwnsValue(1), SequenceItems(nullptr),
      TypeCode(0) {}

VR::VR(uint16_t group, uint16_t element, uint32_t length, void* data, int releaseMemory)
    : Group(group), Element(element), Length(length), Data(data), OwnsValue(releaseMemory),
      SequenceItems(nullptr), TypeCode(0) {}

VR::~VR() { Reset(); }

// Serves both the destructor and ReAlloc. A borrowed buffer is only forgotten, while the items are
// deleted whatever OwnsValue says. Clearing the pointers makes a second call harmless.
int VR::Reset() {
  if (OwnsValue && Data) std::free(Data);
  if (SequenceItems) {
    for (uint32_t i = 0; i < SequenceItems->GetSize(); ++i) delete SequenceItems->Get(i);
    delete SequenceItems;
  }
  SequenceItems = nullptr;
  Data = nullptr;
  Length = 0;
  OwnsValue = 0;
  return 1;
}

int VR::ReAlloc(uint32_t size) {
  Reset();
  // Must follow Reset, which clears the flag; otherwise the new buffer would never be freed.
  OwnsValue = 1;
  if (size == 0) return 1;
  // Rounding FFFFFFFFH up would wrap to 0, so it is refused first.
  if (size > LargestEvenLength) {
    ReportError(ErrorMemory, "VR:ReAlloc out of memory allocating %d bytes\n", static_cast<int>(size));
    return 0;
  }
  if (size & 1) ++size;
  Data = std::malloc(size);
  if (!Data) {
    ReportError(ErrorMemory, "VR:ReAlloc out of memory allocating %d bytes\n", static_cast<int>(size));
    return 0;
  }
  // Set only once the buffer exists, so a failure keeps the 0 from Reset.
  Length = size;
  return 1;
}

uint16_t VR::GetUInt16() const { return static_cast<uint16_t>(ReadLittleEndian(Data, Length, 2)); }
uint32_t VR::GetUInt32() const { return static_cast<uint32_t>(ReadLittleEndian(Data, Length, 4)); }
uint64_t VR::GetUInt64() const { return ReadLittleEndian(Data, Length, 8); }

// The value has no terminating NUL, so a bounded copy gets one for strtoll, which skips leading
// spaces and stops at the first character that is no digit: "12 " gives 12.
int VR::GetInteger() const {
  if (!Data || Length == 0) return 0;
  char text[11];
  uint32_t count = Length < 10 ? Length : 10;
  std::memcpy(text, Data, count);
  text[count] = 0;
  // Ten digits can exceed the int range; clamp instead of overflowing.
  long long value = std::strtoll(text, nullptr, 10);
  // "9999999999" fits long long but not a 32-bit int, so 2147483647 is returned.
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

bool VR::operator>(const VR& other) const { return other < *this; }

// Only the tag counts: two elements with different values are equal if their tags match.
bool VR::operator==(const VR& other) const { return Group == other.Group && Element == other.Element; }

}  // namespace dimsekit
