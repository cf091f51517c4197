// The acceptor: an A-ASSOCIATE-RQ read from a connection and answered by
// InterogateAAssociateRQ (acceptance or rejection written back).
#include "fuzz/fuzz_support.h"

using namespace dimsekit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Start(size);
  int peer = -1;
  int end = fuzz::StreamOf(data, size, &peer);
  {
    fuzz::NegotiatedService service;
    service.Link.ReceiveTimeout = 0;
    service.AcceptConnection(end);
  }
  close(peer);
  return 0;
}
