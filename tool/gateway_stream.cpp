// The gateway's streaming path: C-STORE data sets that need no change pass
// PDV by PDV from the client to the remote (PDU_Service::ForwardDataSet).
#include "tool/gateway_stream.h"

#include <cstdio>

#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/model/uid.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit::tool {

int StreamsDataSet(uint16_t commandField, int mode, int dumpLevel) {
  // Mode f repairs the stored image; dump level 4 prints it.
  return commandField == CStoreRQCommand && mode != 'f' && dumpLevel <= 3;
}

uint8_t StreamingContext(PDU_Service& incoming, PDU_Service& outgoing, const UID& outgoingClass) {
  UID syntax;
  if (!incoming.GetTransferSyntaxUID(incoming.CommandContextID, syntax)) return 0;
  return outgoing.GetAcceptedPCID(outgoingClass, syntax);
}

int StreamRequest(PDU_Service& incoming, PDU_Service& outgoing, DICOMCommandObject* forwarded, uint8_t outgoingContext,
                  const char* requestName) {
  int written = outgoing.Write(forwarded, outgoingContext);
  std::fprintf(stderr, "Forwarding %s-RQ %d\n", requestName, written ? 1 : 0);
  int result = written ? incoming.ForwardDataSet(outgoing, outgoingContext) : PDU_Service::ForwardTargetFailed;
  if (result == PDU_Service::ForwardDone) return 1;
  if (result == PDU_Service::ForwardSourceEnded) {
    // The client went in the middle of its data set: the remote holds a
    // part of one, which only an abort takes back.
    if (incoming.Link.Connected) incoming.Link.Close();
    if (outgoing.Link.Connected) outgoing.Abort();
    return 0;
  }
  // The remote cannot be reached any more; the client is not left waiting.
  if (outgoing.Link.Connected) outgoing.Abort();
  if (incoming.Link.Connected) incoming.Abort();
  return 0;
}

}  // namespace dimsekit::tool
