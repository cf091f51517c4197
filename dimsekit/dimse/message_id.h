// DIMSE Message IDs (0000,0110). Requests draw them from the toolkit-wide
// unique-number counter with an odd draw, so they are always odd: an even
// counter is raised by one first, the ID is its low 16 bits, and the counter
// moves on by one. Responses never draw; they echo the request's ID.
#pragma once

#include <cstdint>

namespace dimsekit {

uint16_t DrawMessageID();

}  // namespace dimsekit
