// The network decoder: a message received on presentation context 1,
// accepted with implicit VR little endian, decoded by ParseRawVRIntoDCM.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Start(size);
  fuzz::LoadDictionary();
  fuzz::NegotiatedService service(fuzz::TransferSyntaxOfCode[0]);
  service.AttachDictionary(&GlobalRTC, 0);
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (size) std::memcpy(copy, data, size);
  MemoryBuffer source(copy, static_cast<uint32_t>(size), 1, LittleEndian);
  DICOMDataObject object;
  service.ParseRawVRIntoDCM(1, source, &object);
  service.DetachDictionary();
  return 0;
}
