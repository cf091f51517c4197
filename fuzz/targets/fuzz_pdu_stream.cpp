// An accepted association fed a byte stream: a fixed A-ASSOCIATE-RQ
// (verification and CT storage in the three syntaxes) accepted by
// AcceptConnection, then the input as whatever PDUs follow, read by
// PDU_Service::Read until the association ends.
#include "fuzz/fuzz_support.h"
#include "fuzz/request_bytes.h"

using namespace dimsekit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Start(size);
  std::string stream = fuzz::StreamRequest();
  stream.append(reinterpret_cast<const char*>(data), size);
  int peer = -1;
  int end = fuzz::StreamOf(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), &peer);
  {
    fuzz::NegotiatedService service;
    service.Link.ReceiveTimeout = 0;
    if (service.AcceptConnection(end)) {
      for (int i = 0; i < 64; ++i) {
        DICOMDataObject object;
        if (!service.Read(&object)) break;
      }
    }
  }
  close(peer);
  return 0;
}
