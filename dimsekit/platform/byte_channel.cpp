// The plain channel: the socket's own bytes, through the socket wrappers.
#include <dimsekit/platform/byte_channel.h>

#include <dimsekit/platform/file_system.h>

namespace dimsekit {

// Zero and negative handles are both stored as 0, the value that stands for no socket here.
ByteChannel::ByteChannel(int handle) : handle_(handle > 0 ? handle : 0) {}

ByteChannel::~ByteChannel() { PlatformCloseSocket(handle_); }

// Once handle_ is 0 the destructor no longer knows the descriptor, so closing it falls to the
// caller.
int ByteChannel::ReleaseHandle() {
  int handle = handle_;
  handle_ = 0;
  return handle;
}

int ByteChannel::Handshake() { return handle_ > 0 ? 1 : -1; }

int ByteChannel::SendWaiting(const void* data, uint32_t count) {
  // Set before the call, so that Wants() already names the right direction if nothing could be
  // sent.
  wants_ = PlatformWantWrite;
  int sent = PlatformSendWaiting(handle_, data, count);
  // Fetched at once, before another system call can replace the error.
  if (sent == -1) lastError_ = PlatformLastError();
  return sent;
}

int ByteChannel::ReceiveWaiting(void* data, uint32_t max) {
  wants_ = PlatformWantRead;
  int received = PlatformReceiveWaiting(handle_, data, max);
  if (received == -1) lastError_ = PlatformLastError();
  return received;
}

int ByteChannel::Readable() { return PlatformWaitReadable(handle_, 0) > 0 ? 1 : 0; }

std::string ByteChannel::FailureReason() const { return lastError_ ? PlatformErrorText(lastError_) : ""; }

}  // namespace dimsekit
