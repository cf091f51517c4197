// The text dictionary loader: the input is a dictionary file loaded into
// a fresh RTC, then looked up.
#include "fuzz/fuzz_support.h"
#include <dimsekit/model/rtc.h>
#include <dimsekit/model/vr.h>

using namespace dimsekit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Start(size);
  std::string path = fuzz::WriteInputFile(data, size);
  RTC dictionary(1);
  if (dictionary.LoadFile(path.c_str())) {
    char keyword[256];
    dictionary.GetTypeCode(0x0010, 0x0010, keyword);
    dictionary.GetTypeCode(0xFFFF, 0xFFFF, keyword);
    RTCElement entry{0, 0, 0, "PatientName"};
    dictionary.FindKeyword(entry);
  }
  return 0;
}
