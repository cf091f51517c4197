// Looking at the association while a provider answers one request with
// many responses (C-FIND results, C-MOVE sub-operations): the user may
// cancel, or send something out of turn, or be gone.
#pragma once

namespace dimsekit {

class PDU_Service;

enum PeerState { PeerQuiet, PeerCancelled, PeerGone };

// Reads the message waiting on pdu, if there is one. A C-CANCEL-RQ gives
// PeerCancelled. Any other message is out of turn: it is read with its data
// set, so that the association stays in step, and dropped (PeerQuiet, as
// when nothing waits). PeerGone when the read failed: the association was
// released or aborted. The request being answered keeps its presentation
// context, so the responses that follow still go on it.
PeerState WatchPeer(PDU_Service* pdu);

}  // namespace dimsekit
