// The process-wide unique-number counter: one 32-bit value starting at 1,
// from which presentation-context IDs and DIMSE Message IDs are drawn. It is
// atomic, so threads drawing at once get distinct values.
#pragma once

#include <cstdint>

namespace dimsekit {

// Plain draw: takes the value and adds 1.
uint32_t DrawUniqueNumber();
// Odd draw: raises an even value by 1 first, then takes it and adds 1.
uint32_t DrawOddUniqueNumber();
// Current value, without drawing.
uint32_t PeekUniqueNumber();
// Sets the counter (tests and callers that need a known starting point).
void SetUniqueNumber(uint32_t value);

}  // namespace dimsekit
