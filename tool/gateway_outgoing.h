// The gateway's association towards the remote AE, and the context lookup
// both of a relay's associations use.
#pragma once

#include <cstdint>

#include "toolkit/net/pdu_service.h"

// The outgoing association. It may propose every class a client
// negotiated (storage clients offer a hundred and more), so its contexts
// are numbered 1, 3, 5, ... afresh for each association: IDs drawn from the
// process-wide counter, which every relay thread and every copy of a
// context advances, could repeat within one request, and an acceptor
// refuses a request with a repeated ID.
class OutgoingAssociation : public PDU_Service {
 public:
  static const uint32_t MaximumContexts = 128;  // odd IDs 1 to 255

  int Connect(const char* host, const char* port) {
    NextContextID = 1;
    return PDU_Service::Connect(host, port);
  }
  int AddTransferSyntaxes(PresentationContext& context) override {
    context.PresentationContextID = static_cast<uint8_t>(NextContextID);
    NextContextID += 2;
    return PDU_Service::AddTransferSyntaxes(context);
  }

 private:
  unsigned NextContextID = 1;
};

// The accepted context of abstractSyntax on service, in our order of
// transfer syntax preference; 0 when the peer accepted none.
uint8_t AcceptedContext(PDU_Service& service, const UID& abstractSyntax);
