// AssociationLimits: how long a peer may keep one association of ours
// waiting, and how much of one data set it may make us gather. A peer on a
// slow network meets the defaults; a silent, trickling or never-reading
// peer, or a message that never ends, is cut off by them instead of holding
// a thread and its memory. A time of 0 means no limit.
//
// The trickle rule: a message (command set or data set, every PDU it spans)
// may take ProgressSeconds, plus one second for every MinimumRate bytes
// received of it so far, counted from its first byte. A peer that stays
// above MinimumRate is never cut off; one below it is aborted at most
// ProgressSeconds after it fell behind. No gap between two bytes may exceed
// ProgressSeconds either.
#pragma once

#include <cstdint>

namespace dimsekit {

struct AssociationLimits {
  int RequestSeconds = 30;   // from the connection to the whole A-ASSOCIATE-RQ (ARTIM)
  int ReleaseSeconds = 30;   // from our A-RELEASE-RQ to the peer's reply
  int IdleSeconds = 60;      // between messages: to the first byte of the next one
  int ProgressSeconds = 60;  // within a message: between two bytes, and the allowance of the trickle rule
  uint32_t MinimumRate = 1024;  // bytes per second of the trickle rule; 0: no rate rule
  int SendSeconds = 60;      // the peer taking none of what we send for this long ends the association
  uint32_t DataSetLimit = 2u << 30;  // bytes of one data set being gathered (2 GiB); past it: abort. 0: none
};

}  // namespace dimsekit
