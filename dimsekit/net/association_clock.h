// AssociationClock: how long the next read from the peer may wait, by what
// the association waits for (AssociationLimits says how long each may
// take), and which limit ran out when a wait ended. A PDU_Service keeps one
// and asks it before every raw read; it is not a timer and never fires.
#pragma once

#include <chrono>
#include <cstdint>

#include <dimsekit/net/association_limits.h>

namespace dimsekit {

class AssociationClock {
 public:
  typedef std::chrono::steady_clock Clock;

  // What ran out, for the report.
  enum Expiry {
    NotExpired,
    RequestExpired,   // no whole A-ASSOCIATE-RQ within RequestSeconds
    IdleExpired,      // no byte of the next message within IdleSeconds
    ProgressExpired,  // no byte within a message for ProgressSeconds
    RateExpired,      // the message fell behind the trickle rule
    ReleaseExpired,   // no release reply in time
    SendExpired,      // the peer took none of our bytes for SendSeconds (the socket measures it)
  };

  // Only the socket's own receive time-out applies (requester side, and
  // every read outside the phases below).
  void Unlimited();
  // The A-ASSOCIATE-RQ is awaited: it must be whole RequestSeconds after now.
  void AwaitRequest(const AssociationLimits& limits);
  // The next message is awaited: IdleSeconds for its first byte, then the
  // progress and trickle rules of limits.
  void AwaitMessage(const AssociationLimits& limits);
  // The release reply is awaited for at most seconds (0: no limit of its own).
  void AwaitRelease(int seconds);

  // False in the Unlimited phase: the socket's receive time-out alone applies.
  bool Limited() const { return phase_ != NoPhase; }

  // Milliseconds the next read may wait for a byte (negative: no limit of
  // the clock's own), with socketSeconds (the socket's receive time-out, 0
  // or below: none) as a further bound. When the clock's time is already
  // up, 0 and expired tells what ran out.
  int NextWait(int socketSeconds, Expiry& expired);
  // A read that waited NextWait's time got nothing: what ran out
  // (NotExpired when it was the socket's own time-out).
  Expiry Expired();
  // bytes arrived from the peer.
  void Received(uint32_t bytes);

  // The setting behind an expiry, for the report (seconds, or bytes per
  // second for RateExpired).
  int SettingOf(Expiry expiry) const;

 private:
  enum Phase { NoPhase, RequestPhase, MessagePhase, ReleasePhase };
  Phase phase_ = NoPhase;
  AssociationLimits limits_;
  int releaseSeconds_ = 0;
  Clock::time_point start_;      // of the phase
  Clock::time_point firstByte_;  // of the message; unset until it came
  Clock::time_point lastByte_;
  uint64_t received_ = 0;        // bytes of the message so far
  bool started_ = false;         // a byte of the message came
  Expiry waitingFor_ = NotExpired;  // what the last NextWait's bound was
};

// Reports at level 3 that expiry ran out (setting: its seconds, or bytes
// per second for RateExpired) and what became of the association.
void ReportTimeOut(AssociationClock::Expiry expiry, int setting);

}  // namespace dimsekit
