// A buffer that keeps every byte sent through it (and how many sends there
// were) and has nothing to read: what an encoder or a record writes, as it
// would go on the wire.
#pragma once

#include <cstdint>

#include "tests/support/bytes.h"
#include <dimsekit/coding/buffer.h>

namespace dimsekit {

class CaptureBuffer : public Buffer {
 public:
  Bytes Sent;
  int Sends = 0;

  explicit CaptureBuffer(int byteOrder = LittleEndian) { ReadOrder = WriteOrder = byteOrder; }
  int ReadRaw(unsigned char*, uint32_t) override { return -1; }
  int SendRaw(const unsigned char* data, uint32_t count) override {
    Sent.insert(Sent.end(), data, data + count);
    ++Sends;
    return 1;
  }
  // Flushes, then hands over what was sent and starts empty.
  Bytes Take() {
    Flush();
    Bytes out;
    out.swap(Sent);
    return out;
  }
};

}  // namespace dimsekit
