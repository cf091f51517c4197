// The values of a binary number VR (US, SS, UL, SL, SV, UV, FL, FD, AT) as
// the toolkit keeps them, little endian: read one value at a time as its
// raw bits, then as the integer or floating-point number the type makes of them.
#pragma once

#include <cstdint>
#include <string>

#include <dimsekit/model/vr.h>

namespace dimsekit {

// Bytes per value: 2 for US and SS, 8 for FD, SV and UV, else 4.
uint32_t BinaryNumberWidth(uint16_t type);
// Whole values in vr; a trailing partial one does not count.
uint32_t BinaryNumberCount(const VR* vr, uint16_t type);
// The raw bits of value index (below BinaryNumberCount).
uint64_t BinaryNumberBits(const VR* vr, uint16_t type, uint32_t index);
// True for FL and FD.
bool IsFloatingType(uint16_t type);
// A FL or FD value from its bits.
double FloatingValue(uint64_t bits, uint16_t type);
// An integer value as decimal text: SS, SL and SV signed, the others unsigned.
std::string IntegerText(uint64_t bits, uint16_t type);

}  // namespace dimsekit
