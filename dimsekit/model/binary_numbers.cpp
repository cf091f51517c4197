/*
 * Turns the bytes of a binary number VR into numbers or text. The type code fixes the width, the
 * width gives count and offset, and the raw bits read there go to FloatingValue or IntegerText,
 * chosen with IsFloatingType.
 */
#include <dimsekit/model/binary_numbers.h>

#include <cstdio>
#include <cstring>

#include <dimsekit/model/little_endian.h>
#include <dimsekit/model/type_code.h>

namespace dimsekit {

uint32_t BinaryNumberWidth(uint16_t type) {
  switch (type) {
    case TypeUS: case TypeSS:
      return 2;
    case TypeFD: case TypeSV: case TypeUV:
      return 8;
    default:
      return 4;
  }
}

uint32_t BinaryNumberCount(const VR* vr, uint16_t type) {
  // Integer division drops a partial value: 7 bytes of US give 3. A null vr or null Data gives 0.
  return vr && vr->Data ? vr->Length / BinaryNumberWidth(type) : 0;
}

uint64_t BinaryNumberBits(const VR* vr, uint16_t type, uint32_t index) {
  const uint32_t width = BinaryNumberWidth(type);
  return ReadLittleEndian(static_cast<const uint8_t*>(vr->Data) + index * width, width, width);
}

bool IsFloatingType(uint16_t type) { return type == TypeFL || type == TypeFD; }

double FloatingValue(uint64_t bits, uint16_t type) {
  if (type == TypeFL) {
    float value;
    const uint32_t low = static_cast<uint32_t>(bits);
    // Copies the bit pattern instead of converting the number: 3F800000H becomes 1.0, not
    // 1065353216.
    std::memcpy(&value, &low, sizeof value);
    return value;
  }
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::string IntegerText(uint64_t bits, uint16_t type) {
  char text[24];
  switch (type) {
    case TypeSS:
      // Narrowing to the signed type restores the sign, since the bits arrive zero-extended: FFFFH
      // prints as -1.
      std::snprintf(text, sizeof text, "%d", static_cast<int16_t>(bits));
      break;
    case TypeSL:
      std::snprintf(text, sizeof text, "%d", static_cast<int32_t>(bits));
      break;
    case TypeSV:
      std::snprintf(text, sizeof text, "%lld", static_cast<long long>(bits));
      break;
    default:
      std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(bits));
  }
  return text;
}

}  // namespace dimsekit
