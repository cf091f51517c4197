// The repeating store and combined servers on the toolkit's
// ConcurrentAcceptor: every association on a thread of its own, up to the
// acceptor's limit, with its time-outs and data-set bound, until SIGINT or
// SIGTERM stops the program (ProgramStop).
#pragma once

namespace dimsekit {
class PDU_Service;
}  // namespace dimsekit

namespace dimsekit::tool {

// Serves one accepted association until it ends; the result is not used.
typedef int (*AssociationServer)(PDU_Service& pdu);

// Listens on the Port setting (saying so on standard error when it cannot)
// and serves every association with serve on a thread of its own. Returns
// how the acceptor ended (an AcceptorEnd).
int ServeConcurrently(AssociationServer serve);

}  // namespace dimsekit::tool
