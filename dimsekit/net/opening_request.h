// OpeningRequest: one accepted connection whose first PDU (the
// A-ASSOCIATE-RQ) is still coming in, gathered without a thread: the
// acceptor's loop calls Receive whenever the connection is readable, and
// only a connection whose request is whole takes a thread of its own. So
// silent or slow connections cost a descriptor and the bytes they sent,
// not a thread or an association slot.
//   [type][00][u32 length][length bytes]   gathered exactly, nothing after it
// The bytes are kept as they arrive: nothing is set aside for a length
// that has not been received. A connection that is refused or cut off
// here is answered (A-ASSOCIATE-RJ or A-ABORT), then half-closed and
// drained until the peer closes, so that it is never reset. Over TLS the
// handshake runs here too, as the first bytes arrive.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <dimsekit/coding/buffer.h>
#include <dimsekit/platform/byte_channel.h>

namespace dimsekit {

class OpeningRequest {
 public:
  typedef std::chrono::steady_clock Clock;

  enum State {
    Gathering,  // the PDU is not whole yet
    Whole,      // the PDU is whole: TakeChannel and TakeBytes hand it on
    TooLong,    // its length is beyond AssociateBodyCapacity
    Closing,    // answered and half-closed; drained until the peer closes
    Ended,      // the peer closed or the connection failed (FailureReason may say why): nothing more to do
  };

  // Takes the accepted connection.
  OpeningRequest(std::unique_ptr<ByteChannel> channel, uint32_t peerAddress);
  OpeningRequest(const OpeningRequest&) = delete;
  OpeningRequest& operator=(const OpeningRequest&) = delete;
  // Closes the connection unless it was taken.
  ~OpeningRequest();

  // Reads what is waiting, never more than the PDU, never blocking. The state after.
  State Receive();
  // Answers with bytes (a whole PDU), half-closes and goes Closing until the
  // peer closes or Deadline passes.
  void Answer(const std::string& bytes, Clock::time_point closeBy);
  // Closes at once.
  void End();

  int Socket() const { return channel_ ? channel_->Handle() : 0; }
  // What to wait for on Socket() before Receive is called again.
  int Wants() const { return channel_ ? channel_->Wants() : PlatformWantRead; }
  // Why Receive ended the connection when TLS failed on it; "" otherwise.
  const std::string& FailureReason() const { return failure_; }
  uint32_t PeerAddress() const { return peerAddress_; }
  State Current() const { return state_; }
  Clock::time_point Accepted() const { return accepted_; }
  Clock::time_point CloseBy() const { return closeBy_; }
  // The connection, which the caller owns from now on.
  std::unique_ptr<ByteChannel> TakeChannel();
  // The PDU as received, in a new chunk; null without memory.
  std::unique_ptr<BufferSpace> TakeBytes();

 private:
  std::unique_ptr<ByteChannel> channel_;
  uint32_t peerAddress_;
  std::string failure_;
  State state_ = Gathering;
  Clock::time_point accepted_;
  Clock::time_point closeBy_;
  std::string bytes_;
  uint64_t wanted_;  // bytes of the whole PDU once its header is in, else the header's
};

}  // namespace dimsekit
