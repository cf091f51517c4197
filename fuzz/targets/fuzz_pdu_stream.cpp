// An accepted association fed a byte stream: a fixed A-ASSOCIATE-RQ
// (verification and CT storage in the three syntaxes) accepted by
// AcceptConnection, then the input as whatever PDUs follow, read by
// PDU_Service::Read until the association ends.
#include "fuzz/fuzz_support.h"
#include "tests/support/pdu_bytes.h"

using namespace dimsekit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Start(size);
  // Verification on context 1 (implicit VR little endian), CT image storage
  // on contexts 3, 5 and 7, one for each element syntax.
  static const Bytes request = AssociateRQBytes("PEER", "ME",
                                                {{1, VerificationUID, {ImplicitLEUID}},
                                                 {3, CTImageStorageUID, {ImplicitLEUID}},
                                                 {5, CTImageStorageUID, {ExplicitLEUID}},
                                                 {7, CTImageStorageUID, {ExplicitBEUID}}});
  Bytes stream = request;
  stream.insert(stream.end(), data, data + size);
  int peer = -1;
  int end = fuzz::StreamOf(stream.data(), stream.size(), &peer);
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
