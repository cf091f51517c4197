// LinkedBuffer: a Buffer whose raw side is another Buffer. Fill(source, n)
// moves exactly n bytes out of source's incoming queue; Flush(target, n)
// hands exactly n outgoing bytes to target, which sends them at once.
#include <dimsekit/coding/buffer.h>

namespace dimsekit {

LinkedBuffer::LinkedBuffer() : Partner(nullptr) {}

LinkedBuffer::~LinkedBuffer() {}

// The raw read step asks for exactly the outstanding count, so taking all of
// it from the partner never swallows bytes of what follows.
int LinkedBuffer::ReadRaw(unsigned char* data, uint32_t max) {
  if (!Partner) return -1;
  return Partner->Read(data, max) ? static_cast<int>(max) : -1;
}

int LinkedBuffer::SendRaw(const unsigned char* data, uint32_t count) {
  if (!Partner) return 1;
  Partner->Write(data, count);
  return Partner->Flush() ? 1 : 0;
}

bool LinkedBuffer::Fill(Buffer& source, uint32_t count) {
  Partner = &source;
  return Fill(count);
}

bool LinkedBuffer::Flush(Buffer& target, uint32_t count) {
  Partner = &target;
  return Flush(count);
}

}  // namespace dimsekit
