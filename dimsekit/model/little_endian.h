// Numbers inside element values built or read by the toolkit are little
// endian whatever the host: byte 0 is the least significant byte. With the
// Buffer's integer operators these helpers are the only code that orders
// bytes: the rest of the toolkit asks them.
#pragma once

#include <cstdint>

namespace dimsekit {

// The first min(length, width) bytes of data as a little-endian number; 0
// without data. Never reads past length.
inline uint64_t ReadLittleEndian(const void* data, uint32_t length, uint32_t width) {
  if (!data) return 0;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  uint32_t count = length < width ? length : width;
  uint64_t value = 0;
  for (uint32_t i = count; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

// Stores the low width bytes of value at out, least significant first.
inline void StoreLittleEndian(void* out, uint64_t value, uint32_t width) {
  uint8_t* bytes = static_cast<uint8_t*>(out);
  for (uint32_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// value with its two bytes exchanged: a 16-bit number read in the other byte order.
inline uint16_t ExchangeBytes(uint16_t value) { return static_cast<uint16_t>((value << 8) | (value >> 8)); }

// A tag as one 32-bit number, group in the high half: these numbers sort as
// elements are ordered in a data set.
inline uint32_t PackTag(uint16_t group, uint16_t element) { return (static_cast<uint32_t>(group) << 16) | element; }

}  // namespace dimsekit
