// AssociationClock: the bound on each wait is the earliest of the deadlines
// that apply in the current phase; the one that set it is remembered, so a
// wait that ends empty can be told apart from the socket's own time-out.
#include <dimsekit/net/association_clock.h>

#include <algorithm>

#include <dimsekit/model/error_report.h>

namespace dimsekit {

namespace {

// Works out how long the next read may block. An Await call selects the phase and stamps its
// start, Received updates the byte times and count of a message, and NextWait turns these into
// milliseconds. NextWait also leaves its chosen limit in waitingFor_, which Expired returns after
// an empty wait, so the two must be called in that order.
typedef AssociationClock::Clock Clock;

// The cast drops fractions: a deadline under one millisecond away gives 0, which NextWait treats
// as already up.
long long MillisecondsUntil(Clock::time_point deadline, Clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
}

}  // namespace

void AssociationClock::Unlimited() { phase_ = NoPhase; }

void AssociationClock::AwaitRequest(const AssociationLimits& limits) {
  phase_ = RequestPhase;
  limits_ = limits;
  start_ = Clock::now();
}

void AssociationClock::AwaitMessage(const AssociationLimits& limits) {
  phase_ = MessagePhase;
  limits_ = limits;
  start_ = Clock::now();
  // Reset for each message, or bytes of the previous one would earn time for this one. The old
  // firstByte_ and lastByte_ may stay, as they are read only once started_ is true.
  received_ = 0;
  started_ = false;
}

void AssociationClock::AwaitRelease(int seconds) {
  phase_ = ReleasePhase;
  releaseSeconds_ = seconds;
  start_ = Clock::now();
}

void AssociationClock::Received(uint32_t bytes) {
  // Request and release deadlines run from start_ alone, so arriving bytes do not extend them.
  if (phase_ != MessagePhase || bytes == 0) return;
  const Clock::time_point now = Clock::now();
  if (!started_) {
    started_ = true;
    firstByte_ = now;
  }
  lastByte_ = now;
  received_ += bytes;
}

int AssociationClock::NextWait(int socketSeconds, Expiry& expired) {
  expired = NotExpired;
  const Clock::time_point now = Clock::now();
  long long wait = -1;  // no limit yet
  waitingFor_ = NotExpired;
  // Takes deadline as the bound when it is the earliest so far.
  auto bound = [&](Clock::time_point deadline, Expiry expiry) {
    long long left = MillisecondsUntil(deadline, now);
    if (wait < 0 || left < wait) {
      // An overdue deadline becomes 0, since a negative wait stands for no limit.
      wait = left < 0 ? 0 : left;
      waitingFor_ = expiry;
    }
  };
  switch (phase_) {
    case NoPhase:
      break;
    case RequestPhase:
      if (limits_.RequestSeconds > 0) bound(start_ + std::chrono::seconds(limits_.RequestSeconds), RequestExpired);
      break;
    case ReleasePhase:
      if (releaseSeconds_ > 0) bound(start_ + std::chrono::seconds(releaseSeconds_), ReleaseExpired);
      break;
    case MessagePhase:
      if (!started_) {
        if (limits_.IdleSeconds > 0) bound(start_ + std::chrono::seconds(limits_.IdleSeconds), IdleExpired);
        break;
      }
      if (limits_.ProgressSeconds > 0) {
        const auto allowance = std::chrono::seconds(limits_.ProgressSeconds);
        bound(lastByte_ + allowance, ProgressExpired);
        if (limits_.MinimumRate > 0) {
          // The time the bytes so far may have taken at the minimum rate.
          const auto earned = std::chrono::milliseconds(received_ * 1000 / limits_.MinimumRate);
          bound(firstByte_ + allowance + earned, RateExpired);
        }
      }
      break;
  }
  if (wait == 0) {
    expired = waitingFor_;
    return 0;
  }
  // The socket's time-out wins only when strictly shorter: 20 seconds against 45000 ms left gives
  // 20000 and NotExpired, while a tie keeps the clock's own limit.
  if (socketSeconds > 0 && (wait < 0 || static_cast<long long>(socketSeconds) * 1000 < wait)) {
    wait = static_cast<long long>(socketSeconds) * 1000;
    waitingFor_ = NotExpired;
  }
  // Capped so that a very long limit still fits an int; -1 passes through unchanged.
  return static_cast<int>(std::min<long long>(wait, 2000000000LL));
}

AssociationClock::Expiry AssociationClock::Expired() { return waitingFor_; }

int AssociationClock::SettingOf(Expiry expiry) const {
  switch (expiry) {
    case RequestExpired:
      return limits_.RequestSeconds;
    case IdleExpired:
      return limits_.IdleSeconds;
    case ProgressExpired:
      return limits_.ProgressSeconds;
    case RateExpired:
      return static_cast<int>(limits_.MinimumRate);
    case ReleaseExpired:
      return releaseSeconds_;
    default:
      return 0;
  }
}

void ReportTimeOut(AssociationClock::Expiry expiry, int setting) {
  switch (expiry) {
    case AssociationClock::RequestExpired:
      ReportError(ErrorWarning, "No A-ASSOCIATE-RQ within %d seconds: connection closed", setting);
      break;
    case AssociationClock::IdleExpired:
      ReportError(ErrorWarning, "Nothing from the peer for %d seconds: association aborted", setting);
      break;
    case AssociationClock::ProgressExpired:
      ReportError(ErrorWarning, "Message stalled for %d seconds: association aborted", setting);
      break;
    case AssociationClock::RateExpired:
      ReportError(ErrorWarning, "Message slower than %d bytes per second: association aborted", setting);
      break;
    case AssociationClock::ReleaseExpired:
      ReportError(ErrorWarning, "No A-RELEASE-RP within %d seconds: association aborted", setting);
      break;
    // NextWait never chooses this expiry and SettingOf gives 0 for it, so the caller must supply
    // the seconds itself.
    case AssociationClock::SendExpired:
      ReportError(ErrorWarning, "Peer took nothing for %d seconds: association aborted", setting);
      break;
    case AssociationClock::NotExpired:
      break;
  }
}

}  // namespace dimsekit
