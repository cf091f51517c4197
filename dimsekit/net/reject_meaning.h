// What an A-ASSOCIATE-RJ says, in words: its result, source and reason as
// one phrase for a failure line. The codes are those of pdu_types.h.
//   1, 1, 3 -> "rejected permanently by the called application: calling AE title not recognized"
#pragma once

#include <cstdint>

namespace dimsekit {

// Writes the phrase for result, source and reason into text (capacity
// bytes, always terminated) and returns text. An unknown code is shown as
// its number.
const char* RejectMeaning(uint8_t result, uint8_t source, uint8_t reason, char* text, unsigned capacity);

}  // namespace dimsekit
