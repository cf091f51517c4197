/*
 * Keeps the low 16 bits of a drawn number, so 0x12345 gives 0x2345.
 */
#include "toolkit/dimse/message_id.h"

#include "toolkit/model/unique_number.h"

uint16_t DrawMessageID() { return static_cast<uint16_t>(DrawOddUniqueNumber() & 0xFFFF); }
