// Internal to the data dictionary: the table allocation shared by the text
// and the binary loaders. Not part of the toolkit's interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include <dimsekit/model/little_endian.h>
#include <dimsekit/model/rtc.h>

namespace dimsekit {

inline uint32_t RTCKey(uint16_t group, uint16_t element) { return PackTag(group, element); }

// A table of capacity entries (Count 0) in three allocations, or null.
RTCTable* NewRTCTable(uint32_t capacity);
// Releases every Description, both arrays and the table; null is allowed.
void FreeRTCTable(RTCTable* table);
// A malloc'ed NUL-terminated copy of length characters of text, or null.
char* CopyRTCText(const char* text, size_t length);

}  // namespace dimsekit
