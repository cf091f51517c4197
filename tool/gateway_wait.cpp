// WaitForEitherSide: what is already buffered in either service counts
// first, then one wait over both connections.
#include "tool/gateway_wait.h"

#include <dimsekit/net/pdu_service.h>
#include <dimsekit/platform/socket_posix.h>

namespace dimsekit::tool {

RelaySide WaitForEitherSide(PDU_Service& incoming, PDU_Service& outgoing, int timeoutSeconds) {
  const bool watchIncoming = incoming.Link.Connected && incoming.Link.DataSocket > 0;
  const bool watchOutgoing = outgoing.Link.Connected && outgoing.Link.DataSocket > 0;
  if (watchIncoming && incoming.IncomingWaiting()) return RelaySide::Incoming;
  if (watchOutgoing && outgoing.IncomingWaiting()) return RelaySide::Outgoing;
  const int incomingHandle = watchIncoming ? incoming.Link.DataSocket : 0;
  const int outgoingHandle = watchOutgoing ? outgoing.Link.DataSocket : 0;
  if (!incomingHandle && !outgoingHandle) return RelaySide::Neither;
  int ready = PlatformWaitEitherReadable(incomingHandle, outgoingHandle, timeoutSeconds * 1000);
  if (ready <= 0) return RelaySide::Neither;
  return (ready & PlatformFirstReadable) ? RelaySide::Incoming : RelaySide::Outgoing;
}

}  // namespace dimsekit::tool
