// TypeCode: a value representation as a 16-bit number, first letter in the
// high byte (UL is 554CH); 0 means none known.
#pragma once

#include <cstdint>

namespace dimsekit {

// Each letter passes through uint8_t because plain char may be signed, and a negative second
// letter would otherwise fill the high byte with ones. MakeTypeCode('A', 'E') is 41H << 8 = 4100H,
// or'ed with 45H to give 4145H.
constexpr uint16_t MakeTypeCode(char first, char second) {
  return static_cast<uint16_t>((static_cast<uint8_t>(first) << 8) | static_cast<uint8_t>(second));
}

// As constexpr values these can serve as case labels. They are numbers, not text: written little
// endian the second letter comes first, so a code read from a stream in letter order must be put
// together as MakeTypeCode does before it is compared.
constexpr uint16_t TypeAE = MakeTypeCode('A', 'E'), TypeAS = MakeTypeCode('A', 'S'), TypeAT = MakeTypeCode('A', 'T'),
                   TypeCS = MakeTypeCode('C', 'S'), TypeDA = MakeTypeCode('D', 'A'), TypeDS = MakeTypeCode('D', 'S'),
                   TypeDT = MakeTypeCode('D', 'T'), TypeFD = MakeTypeCode('F', 'D'), TypeFL = MakeTypeCode('F', 'L'),
                   TypeIS = MakeTypeCode('I', 'S'), TypeLO = MakeTypeCode('L', 'O'), TypeLT = MakeTypeCode('L', 'T'),
                   TypeOB = MakeTypeCode('O', 'B'), TypeOD = MakeTypeCode('O', 'D'), TypeOF = MakeTypeCode('O', 'F'),
                   TypeOL = MakeTypeCode('O', 'L'), TypeOV = MakeTypeCode('O', 'V'), TypeOW = MakeTypeCode('O', 'W'),
                   TypePN = MakeTypeCode('P', 'N'), TypeSH = MakeTypeCode('S', 'H'), TypeSL = MakeTypeCode('S', 'L'),
                   TypeSQ = MakeTypeCode('S', 'Q'), TypeSS = MakeTypeCode('S', 'S'), TypeST = MakeTypeCode('S', 'T'),
                   TypeSV = MakeTypeCode('S', 'V'), TypeTM = MakeTypeCode('T', 'M'), TypeUC = MakeTypeCode('U', 'C'),
                   TypeUI = MakeTypeCode('U', 'I'), TypeUL = MakeTypeCode('U', 'L'), TypeUN = MakeTypeCode('U', 'N'),
                   TypeUR = MakeTypeCode('U', 'R'), TypeUS = MakeTypeCode('U', 'S'), TypeUT = MakeTypeCode('U', 'T'),
                   TypeUV = MakeTypeCode('U', 'V');

}  // namespace dimsekit
