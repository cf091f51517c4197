// The network decoder: a message received on presentation context 1,
// accepted with implicit VR little endian, decoded by ParseRawVRIntoDCM.
#include "fuzz/fuzz_support.h"

using namespace dimsekit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::DecodeMessage(data, size, 0, LittleEndian);
}
