// MemoryBuffer: a memory block presented as input. The block is lent to the
// incoming queue as one borrowed chunk, so it is readable at once without a
// copy; Position starts at Length, so every raw read reports the end.
#include <cstdlib>
#include <cstring>

#include <dimsekit/coding/buffer.h>

namespace dimsekit {

MemoryBuffer::MemoryBuffer(uint8_t* data, uint32_t length, int owns, int endian)
    : Data(data), Length(data ? length : 0), Position(data ? length : 0), Owns(owns) {
  ReadOrder = endian;
  if (Length) {
    Incoming.Add(new BufferSpace(Data, Length));
    PendingIn += Length;
  }
}

// The borrowed chunk still in Incoming never frees the block; it goes here.
MemoryBuffer::~MemoryBuffer() {
  if (Owns) std::free(Data);
}

int MemoryBuffer::ReadRaw(unsigned char* data, uint32_t max) {
  if (Position >= Length) return -1;
  uint32_t step = Length - Position < max ? Length - Position : max;
  std::memcpy(data, Data + Position, step);
  Position += step;
  return static_cast<int>(step);
}

int MemoryBuffer::SendRaw(const unsigned char*, uint32_t) { return 0; }

}  // namespace dimsekit
