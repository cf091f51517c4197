// OpeningRequest: gathering one first PDU without blocking, and answering a
// connection that is not served so that it ends in an orderly close.
#include <dimsekit/net/opening_request.h>

#include <cstring>

#include <dimsekit/net/associate_pdus.h>
#include <dimsekit/net/pdu_types.h>
#include <dimsekit/platform/socket_posix.h>

namespace dimsekit {

namespace {

const uint32_t ReceiveStep = 16384;  // most bytes taken by one receive

uint32_t BigEndian32(const std::string& bytes, size_t at) {
  return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
         (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
}

}  // namespace

OpeningRequest::OpeningRequest(std::unique_ptr<ByteChannel> channel, uint32_t peerAddress)
    : channel_(std::move(channel)), peerAddress_(peerAddress), accepted_(Clock::now()), wanted_(PDUHeaderBytes) {}

OpeningRequest::~OpeningRequest() {}

OpeningRequest::State OpeningRequest::Receive() {
  char chunk[ReceiveStep];
  while ((state_ == Gathering || state_ == Closing) && channel_) {
    uint32_t ask = ReceiveStep;
    if (state_ == Gathering && wanted_ - bytes_.size() < ask) ask = static_cast<uint32_t>(wanted_ - bytes_.size());
    int got = channel_->ReceiveWaiting(chunk, ask);
    if (got == PlatformNothingWaiting) return state_;
    if (got <= 0) {
      if (got < 0 && state_ == Gathering && channel_->Secure()) failure_ = channel_->FailureReason();
      End();
      return state_;
    }
    if (state_ == Closing) continue;  // whatever comes after the answer is dropped
    bytes_.append(chunk, static_cast<size_t>(got));
    if (bytes_.size() < wanted_) continue;
    if (wanted_ == PDUHeaderBytes) {
      const uint32_t length = BigEndian32(bytes_, 2);
      if (length > AssociateBodyCapacity) {
        state_ = TooLong;
        return state_;
      }
      wanted_ = PDUHeaderBytes + static_cast<uint64_t>(length);
      if (bytes_.size() < wanted_) continue;
    }
    state_ = Whole;
  }
  return state_;
}

void OpeningRequest::Answer(const std::string& bytes, Clock::time_point closeBy) {
  // Ten bytes into an empty send buffer: they always fit (inside TLS too).
  channel_->SendWaiting(bytes.data(), static_cast<uint32_t>(bytes.size()));
  channel_->Finish();
  PlatformShutdownSending(channel_->Handle());
  bytes_.clear();
  bytes_.shrink_to_fit();
  closeBy_ = closeBy;
  state_ = Closing;
}

void OpeningRequest::End() {
  channel_.reset();
  state_ = Ended;
}

std::unique_ptr<ByteChannel> OpeningRequest::TakeChannel() {
  state_ = Ended;
  return std::move(channel_);
}

std::unique_ptr<BufferSpace> OpeningRequest::TakeBytes() {
  auto chunk = std::make_unique<BufferSpace>(static_cast<uint32_t>(bytes_.size()));
  if (!bytes_.empty() && !chunk->Data) return nullptr;
  if (!bytes_.empty()) std::memcpy(chunk->Data, bytes_.data(), bytes_.size());
  std::string().swap(bytes_);
  return chunk;
}

}  // namespace dimsekit
