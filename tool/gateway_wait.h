// Waiting on both associations of a relay at once: a relay that blocks in a
// read on one side cannot see a C-CANCEL-RQ, a release, an abort or a
// broken connection on the other.
#pragma once

namespace dimsekit {
class PDU_Service;
}  // namespace dimsekit

namespace dimsekit::tool {

enum class RelaySide { Incoming, Outgoing, Neither };

// The side with something to read (incoming first when both have), or
// Neither when nothing came within timeoutSeconds (negative: no limit), the
// wait failed or the incoming side's Wake was set. A side whose connection
// is closed is not watched; a connection the peer closed counts as
// readable, so that its read reports the end.
RelaySide WaitForEitherSide(PDU_Service& incoming, PDU_Service& outgoing, int timeoutSeconds);

}  // namespace dimsekit::tool
