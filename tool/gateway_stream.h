// The streaming path of the gateway: a request's data set that goes on in
// the syntax it came in, unchanged, is relayed PDU by PDU as it arrives
// instead of being read whole, decoded and encoded again.
#pragma once

#include <cstdint>

namespace dimsekit {
class DICOMCommandObject;
class PDU_Service;
class UID;
}  // namespace dimsekit

namespace dimsekit::tool {

// 1 when a request of commandField may stream its data set in this relay:
// a C-STORE whose data set is neither changed (mode f) nor dumped.
int StreamsDataSet(uint16_t commandField, int mode, int dumpLevel);

// The outgoing context of outgoingClass accepted in the transfer syntax of
// the incoming context the request came on, 0 when the remote took none.
uint8_t StreamingContext(PDU_Service& incoming, PDU_Service& outgoing, const UID& outgoingClass);

// Sends forwarded (drained) on outgoingContext and then streams the data set
// the incoming request announced, printing "Forwarding NAME-RQ 1" or 0 as
// the whole-message path does. 1 when both went out; 0 when the relay has
// ended: a side that failed is closed or aborted, and the other aborted.
int StreamRequest(PDU_Service& incoming, PDU_Service& outgoing, DICOMCommandObject* forwarded, uint8_t outgoingContext,
                  const char* requestName);

}  // namespace dimsekit::tool
