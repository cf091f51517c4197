// The requester's side: the answer to an A-ASSOCIATE-RQ (an AC, RJ or
// anything else) read by AAssociateAC::Read from a byte stream.
#include "fuzz/fuzz_support.h"

using namespace dimsekit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Start(size);
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (size) std::memcpy(copy, data, size);
  MemoryBuffer source(copy, static_cast<uint32_t>(size), 1, BigEndian);
  source.WriteOrder = BigEndian;
  AAssociateAC acceptance;
  acceptance.Read(source);
  AAssociateRJ rejection;
  rejection.Read(source);
  return 0;
}
