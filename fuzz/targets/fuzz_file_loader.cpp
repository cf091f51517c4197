// The file loader: the input is a file (preamble or not, meta group or
// not) read by LoadDICOMFile, which decodes it with Dynamic_Parse.
#include "fuzz/fuzz_support.h"

using namespace dimsekit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Start(size);
  std::string path = fuzz::WriteInputFile(data, size);
  PDU_Service service;
  DICOMDataObject* object = service.LoadDICOMFile(path.c_str());
  delete object;
  return 0;
}
