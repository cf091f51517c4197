// The gateway's part in a C-GET: the images come back from the remote on
// the outgoing association as C-STORE sub-operations, which go on to the
// client on the incoming one, and the client's answers go back.
//   client  C-GET-RQ ->  gateway  C-GET-RQ ->  remote
//                        <- C-STORE-RQ + data set  <-
//           C-STORE-RSP ->          C-STORE-RSP ->
//                        <- C-GET-RSP ...          <-
// For that the client needs the SCP role, which only the remote can grant:
// a request with role selection items has the remote associated before it
// is answered, and each item is answered as the remote answered it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <dimsekit/net/pdu_service.h>

namespace dimsekit {
class DICOMCommandObject;
class DICOMDataObject;
}  // namespace dimsekit

namespace dimsekit::tool {

// The incoming side of a relay: its role answers are the remote's.
class RelayIncomingService : public PDU_Service {
 public:
  // Associates the remote, once its contexts can be proposed (the client's
  // are negotiated by then); true when it is associated.
  std::function<bool()> ConnectRemote;
  PDU_Service* Remote = nullptr;
  // The remote is associated at the first item; each item is then answered
  // as the remote answered the same one, and left unanswered when the
  // remote left it so or could not be associated.
  int AcceptRole(const RoleSelection& proposed, RoleSelection& answer) override;

 private:
  int Tried = 0;
  int Connected = 0;
};

// outgoing proposes the role selection items of incoming's request for the
// classes it proposes (after ClearRoles).
void ProposeClientRoles(PDU_Service& incoming, PDU_Service& outgoing);

// The accepted context of service for sopClass that carries data as it is:
// the one of data's own syntax when accepted, else the first that carries
// it (a native data set is re-encoded); without data the preferred one. 0: none.
uint8_t RelayContext(PDU_Service& service, const UID& sopClass, DICOMDataObject* data);

// A C-STORE-RQ the remote sent on outgoing during a C-GET (its data set
// still to read): relayed to the client on incoming, on a context of its
// class; answered by the gateway itself when the client has none (0122H) or
// the data set does not decode (C000H). pendingContext is then the outgoing
// context whose answer the client owes (0 when none). 0 when a side broke
// and the relay has to end.
int RelaySubOperationStore(PDU_Service& outgoing, PDU_Service& incoming, std::unique_ptr<DICOMCommandObject> store,
                           uint8_t& pendingContext);
// The client's C-STORE-RSP to it: forwarded to the remote on pendingContext,
// which is then 0. 0 when it could not be sent.
int RelaySubOperationAnswer(PDU_Service& outgoing, std::unique_ptr<DICOMCommandObject> answer, uint8_t& pendingContext);

}  // namespace dimsekit::tool
