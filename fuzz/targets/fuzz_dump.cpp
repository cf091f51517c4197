// The view mode's dump of whatever the file loader produced: DumpObject
// descends into sequence items and prints every value by its dictionary VR.
#include "fuzz/fuzz_support.h"
#include "tool/dump.h"

using namespace dimsekit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Start(size);
  fuzz::LoadDictionary();
  std::string path = fuzz::WriteInputFile(data, size);
  PDU_Service service;
  service.AttachDictionary(&GlobalRTC, 0);
  DICOMDataObject* object = service.LoadDICOMFile(path.c_str());
  if (object) {
    tool::DumpObject(object, 0);
    delete object;
  }
  service.DetachDictionary();
  return 0;
}
