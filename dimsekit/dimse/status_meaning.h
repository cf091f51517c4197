// What a DIMSE Status (0000,0900) means, in words, for people reading a
// failure line: the general statuses of every service and the codes of
// storage, query and retrieve, each row a code or a range of codes. A code
// can mean different things in different services (B000H is a coerced
// store but a move with failed sub-operations), so rows name the service
// they belong to.
//   C-STORE-RSP A700H -> "refused: out of resources"
#pragma once

#include <cstdint>

namespace dimsekit {

// The meaning of status in a response of commandField (a ...RSPCommand or
// ...RQCommand of command_fields.h; 0 for none in particular): the row of
// that service first, then the general one; "unknown status" when there is none.
const char* StatusMeaning(uint16_t commandField, uint16_t status);

}  // namespace dimsekit
