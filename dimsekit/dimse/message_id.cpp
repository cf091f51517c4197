/*
 * Cuts an odd toolkit-wide number to 16 bits; the result stays odd, so it is never zero.
 */
#include <dimsekit/dimse/message_id.h>

#include <dimsekit/model/unique_number.h>

namespace dimsekit {

uint16_t DrawMessageID() { return static_cast<uint16_t>(DrawOddUniqueNumber() & 0xFFFF); }

}  // namespace dimsekit
