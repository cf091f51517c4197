// The concurrent acceptor's path (dimsekit receive, the concurrent servers
// and the gateway): the input as a connection's bytes, its first PDU
// gathered by OpeningRequest without a thread, then negotiated from the
// gathered bytes by PDU_Service::AcceptConnection(AcceptedConnection&)
// with every transfer syntax of the table acceptable, and whatever
// follows read as messages until the association ends.
#include "fuzz/fuzz_support.h"
#include <dimsekit/net/accepted_connection.h>
#include <dimsekit/net/opening_request.h>
#include <dimsekit/platform/byte_channel.h>

using namespace dimsekit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Start(size);
  int peer = -1;
  int end = fuzz::StreamOf(data, size, &peer);
  {
    OpeningRequest opening(std::make_unique<ByteChannel>(end), 0x0100007F);
    OpeningRequest::State state = OpeningRequest::Gathering;
    // Everything was written before: each receive makes progress or ends.
    for (int i = 0; i < 1024 && state == OpeningRequest::Gathering; ++i) state = opening.Receive();
    if (state == OpeningRequest::Whole) {
      AcceptedConnection connection;
      connection.PeerAddress = opening.PeerAddress();
      connection.Opening = opening.TakeBytes();
      connection.Channel = opening.TakeChannel();
      PDU_Service service;
      service.AcceptEveryTransferSyntax();
      if (connection.Opening && service.AcceptConnection(connection)) {
        for (int i = 0; i < 64; ++i) {
          DICOMDataObject object;
          if (!service.Read(&object)) break;
        }
      }
    }
  }
  close(peer);
  return 0;
}
