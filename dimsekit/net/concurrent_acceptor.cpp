// ConcurrentAcceptor: one loop accepts connections and gathers their
// requests (OpeningRequest) over a single wait; whole requests are handed
// to joinable threads, which report back when they end, so that the loop
// joins them and a stop can wait for them. Thread slots are reused.
#include <dimsekit/net/concurrent_acceptor.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dimsekit/model/error_report.h>
#include <dimsekit/net/associate_pdus.h>
#include <dimsekit/net/association_clock.h>
#include <dimsekit/net/opening_request.h>
#include <dimsekit/net/pdu_types.h>
#include <dimsekit/net/release_abort_pdus.h>
#include <dimsekit/platform/thread.h>

namespace dimsekit {

namespace {

typedef OpeningRequest::Clock Clock;

// The loop looks at the time at least this often, for the requests' deadlines.
const int LongestLoopWaitMilliseconds = 1000;
// How long a refused or aborted connection is read for the peer's close when
// the request time-out (which sets it otherwise) is off.
const int AnsweredCloseSeconds = 30;

// A Buffer that keeps what is written to it, to send a PDU without a link.
class CollectedBytes : public Buffer {
 public:
  std::string Bytes;
  CollectedBytes() { WriteOrder = BigEndian; }  // as every integer of a PDU
  int ReadRaw(unsigned char*, uint32_t) override { return -1; }
  int SendRaw(const unsigned char* data, uint32_t count) override {
    Bytes.append(reinterpret_cast<const char*>(data), count);
    return 1;
  }
};

std::string RejectBytes(uint8_t result, uint8_t source, uint8_t reason) {
  AAssociateRJ reject;
  reject.Result = result;
  reject.Source = source;
  reject.Reason = reason;
  CollectedBytes out;
  reject.Write(out);
  return out.Bytes;
}

std::string AbortBytes(uint8_t source, uint8_t reason) {
  AAbortRQ abort;
  abort.Source = source;
  abort.Reason = reason;
  CollectedBytes out;
  abort.Write(out);
  return out.Bytes;
}

int MillisecondsUntil(Clock::time_point deadline, Clock::time_point now) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
  if (left < 0) return 0;
  return left > LongestLoopWaitMilliseconds ? LongestLoopWaitMilliseconds : static_cast<int>(left);
}

}  // namespace

struct ConcurrentAcceptor::Shared {
  std::mutex Lock;
  std::condition_variable Ended;
  int Active = 0;              // associations being served
  std::vector<int> Finished;   // slots whose thread has ended, not yet joined
};

struct ConcurrentAcceptor::Job {
  ConcurrentAcceptor* Acceptor = nullptr;
  int Slot = 0;
  AcceptedConnection Connection;
};

ConcurrentAcceptor::ConcurrentAcceptor() : shared_(std::make_unique<Shared>()) {}

ConcurrentAcceptor::~ConcurrentAcceptor() {}

int ConcurrentAcceptor::Listen(const char* port) { return Listener.Listen(port, Settings.Backlog); }

void ConcurrentAcceptor::RequestStop() { ownStop_.Set(); }

int ConcurrentAcceptor::AcceptPeer(uint32_t) { return 1; }

void ConcurrentAcceptor::ConnectionFailed(uint32_t, const std::string& reason) {
  ReportText(ErrorWarning, reason.c_str());
}

int ConcurrentAcceptor::Serving() const {
  std::lock_guard<std::mutex> hold(shared_->Lock);
  return shared_->Active;
}

void ConcurrentAcceptor::RunAssociation(void* raw) {
  std::unique_ptr<Job> job(static_cast<Job*>(raw));
  ConcurrentAcceptor* acceptor = job->Acceptor;
  const int slot = job->Slot;
  acceptor->ServeAssociation(job->Connection);
  job.reset();  // closes whatever the association left
  Shared& shared = *acceptor->shared_;
  std::lock_guard<std::mutex> hold(shared.Lock);
  --shared.Active;
  shared.Finished.push_back(slot);
  shared.Ended.notify_all();
}

int ConcurrentAcceptor::Run() {
  if (!Listener.ListenActive || Listener.ListenSocket <= 0) return AcceptorNotListening;
  const AcceptorSettings settings = Settings;
  const int listening = Listener.ListenSocket;
  const std::shared_ptr<const TLSContext> tls = Listener.TLS;
  const auto closeAfter =
      std::chrono::seconds(settings.Limits.RequestSeconds > 0 ? settings.Limits.RequestSeconds : AnsweredCloseSeconds);
  PlatformSetNonBlocking(listening);
  Shared& shared = *shared_;

  std::vector<ThreadHandle> threads;  // by slot; 0 when free
  std::vector<int> freeSlots;
  auto reap = [&] {
    std::vector<int> finished;
    {
      std::lock_guard<std::mutex> hold(shared.Lock);
      finished.swap(shared.Finished);
    }
    for (int slot : finished) {
      JoinThread(threads[slot]);
      threads[slot] = 0;
      freeSlots.push_back(slot);
    }
  };

  // A whole request: a thread of its own, or a refusal when all slots are taken.
  auto dispatch = [&](OpeningRequest& opening) {
    {
      std::lock_guard<std::mutex> hold(shared.Lock);
      if (shared.Active < settings.Limit) ++shared.Active;
      else {
        ReportError(ErrorNegotiation, "Association refused: %d associations in progress", settings.Limit);
        opening.Answer(RejectBytes(RejectedTransient, RejectSourceServiceProviderPresentation, RejectLocalLimitExceeded),
                       Clock::now() + closeAfter);
        return;
      }
    }
    auto job = std::make_unique<Job>();
    job->Acceptor = this;
    job->Connection.PeerAddress = opening.PeerAddress();
    job->Connection.Opening = opening.TakeBytes();
    job->Connection.Channel = opening.TakeChannel();
    job->Connection.Wake = &wake_;
    job->Connection.Limits = settings.Limits;
    if (freeSlots.empty()) {
      freeSlots.push_back(static_cast<int>(threads.size()));
      threads.push_back(0);
    }
    // The job belongs to its thread once that starts: nothing of it is read here after.
    const int slot = freeSlots.back();
    job->Slot = slot;
    ThreadHandle thread = job->Connection.Opening ? StartJoinableThread(RunAssociation, job.get(), settings.StackSize) : 0;
    if (!thread) {
      // No memory for the thread or the bytes: the peer may try again later.
      ReportError(ErrorMemory, "Association refused: no thread for it (%d in progress)", Serving() - 1);
      const std::string refusal = RejectBytes(RejectedTransient, RejectSourceServiceProviderPresentation, RejectTemporaryCongestion);
      job->Connection.Channel->SendWaiting(refusal.data(), static_cast<uint32_t>(refusal.size()));
      job.reset();
      std::lock_guard<std::mutex> hold(shared.Lock);
      --shared.Active;
      return;
    }
    job.release();  // the thread's now
    freeSlots.pop_back();
    threads[slot] = thread;
  };

  std::vector<std::unique_ptr<OpeningRequest>> openings;
  std::vector<PlatformWatch> watches;
  Clock::time_point backOffUntil;
  bool backingOff = false;
  bool backOffReported = false;
  bool failed = false;
  const PlatformEvent* external = Stop;
  auto stopAsked = [&] { return ownStop_.IsSet() || (external && external->IsSet()); };

  while (!stopAsked() && !failed) {
    reap();
    Clock::time_point now = Clock::now();
    int wait = LongestLoopWaitMilliseconds;
    for (auto& opening : openings) {
      if (opening->Current() == OpeningRequest::Gathering && settings.Limits.RequestSeconds > 0) {
        const Clock::time_point deadline = opening->Accepted() + std::chrono::seconds(settings.Limits.RequestSeconds);
        if (now >= deadline) {
          ReportTimeOut(AssociationClock::RequestExpired, settings.Limits.RequestSeconds);
          opening->End();
        } else {
          wait = std::min(wait, MillisecondsUntil(deadline, now));
        }
      } else if (opening->Current() == OpeningRequest::Closing) {
        if (now >= opening->CloseBy()) opening->End();
        else wait = std::min(wait, MillisecondsUntil(opening->CloseBy(), now));
      }
    }
    openings.erase(std::remove_if(openings.begin(), openings.end(),
                                  [](const std::unique_ptr<OpeningRequest>& opening) {
                                    return opening->Current() == OpeningRequest::Ended;
                                  }),
                   openings.end());
    if (backingOff && now >= backOffUntil) backingOff = false;
    if (backingOff) wait = std::min(wait, MillisecondsUntil(backOffUntil, now));
    const bool accepting = !backingOff && static_cast<int>(openings.size()) < settings.PendingLimit;

    watches.clear();
    watches.push_back({ownStop_.Handle(), PlatformWantRead, 0});
    watches.push_back({external ? external->Handle() : 0, PlatformWantRead, 0});
    watches.push_back({accepting ? listening : 0, PlatformWantRead, 0});
    for (auto& opening : openings) watches.push_back({opening->Socket(), opening->Wants(), 0});
    if (PlatformPoll(watches.data(), static_cast<int>(watches.size()), wait) < 0) {
      // Out of memory for the wait itself: as for an accept, wait and try again.
      std::this_thread::sleep_for(std::chrono::milliseconds(AcceptBackOffMilliseconds));
      continue;
    }
    if (stopAsked()) break;

    if (watches[2].Ready) {
      while (static_cast<int>(openings.size()) < settings.PendingLimit) {
        SocketAddress peer = {};
        const int accepted = PlatformAccept(listening, &peer);
        if (accepted > 0) {
          backOffReported = false;
          Socket::ReportConnected(peer.Address);
          if (!AcceptPeer(peer.Address)) {
            PlatformShutdownAndClose(accepted);
            continue;
          }
          // Over TLS the handshake runs with the request, on this loop.
          std::unique_ptr<ByteChannel> channel =
              tls ? tls->Wrap(accepted, "") : std::make_unique<ByteChannel>(accepted);
          if (channel) openings.push_back(std::make_unique<OpeningRequest>(std::move(channel), peer.Address));
          continue;
        }
        const PlatformAcceptFailure failure = PlatformClassifyAcceptFailure();
        if (failure == AcceptAgain) continue;
        if (failure == AcceptBackOff) {
          // The connection stays queued until a descriptor is free again;
          // one report for each time that happens.
          if (!backOffReported) Socket::ReportAcceptBackOff();
          backOffReported = true;
          backingOff = true;
          backOffUntil = Clock::now() + std::chrono::milliseconds(AcceptBackOffMilliseconds);
        }
        if (failure == AcceptFatal) {
          ReportError(ErrorWarning, "link.accept failed", 0);
          failed = true;
        }
        break;
      }
    }
    for (size_t i = 3; i < watches.size(); ++i) {
      if (!watches[i].Ready) continue;
      OpeningRequest& opening = *openings[i - 3];
      switch (opening.Receive()) {
        case OpeningRequest::Whole:
          dispatch(opening);
          break;
        case OpeningRequest::TooLong:
          ReportError(ErrorWarning, "A-ASSOCIATE-RQ longer than %d bytes: connection aborted",
                      static_cast<int>(AssociateBodyCapacity));
          opening.Answer(AbortBytes(AbortSourceServiceProvider, AbortReasonInvalidPDUParameterValue),
                         Clock::now() + closeAfter);
          break;
        case OpeningRequest::Ended:
          if (!opening.FailureReason().empty()) ConnectionFailed(opening.PeerAddress(), opening.FailureReason());
          break;
        default:
          break;
      }
    }
  }

  // Stopping: nothing new is taken; what is being served may finish.
  Listener.Close();
  openings.clear();
  int aborted = 0;
  {
    std::unique_lock<std::mutex> hold(shared.Lock);
    shared.Ended.wait_for(hold, std::chrono::seconds(settings.GraceSeconds > 0 ? settings.GraceSeconds : 0),
                          [&] { return shared.Active == 0; });
    aborted = shared.Active;
  }
  if (aborted) {
    ReportError(ErrorWarning, "Stopping: %d associations aborted", aborted);
    wake_.Set();
    std::unique_lock<std::mutex> hold(shared.Lock);
    shared.Ended.wait(hold, [&] { return shared.Active == 0; });
  }
  reap();
  if (failed) return AcceptorAcceptFailed;
  return aborted ? AcceptorStoppedAborting : AcceptorStopped;
}

}  // namespace dimsekit
