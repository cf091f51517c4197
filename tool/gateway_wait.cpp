// WaitForEitherSide: what is already buffered in either service counts
// first, then one wait over both connections.
#include "tool/gateway_wait.h"

#include <dimsekit/net/pdu_service.h>
#include <dimsekit/platform/socket_posix.h>

namespace dimsekit::tool {

// Picks the side a relay reads next, trying buffered input, then the wake event, then one poll
// over both sockets and that event.
RelaySide WaitForEitherSide(PDU_Service& incoming, PDU_Service& outgoing, int timeoutSeconds) {
  const bool watchIncoming = incoming.Link.Connected && incoming.Link.DataSocket > 0;
  const bool watchOutgoing = outgoing.Link.Connected && outgoing.Link.DataSocket > 0;
  // Bytes already taken off a socket no longer make it readable, so polling first could sleep on a
  // request that has arrived.
  if (watchIncoming && incoming.IncomingWaiting()) return RelaySide::Incoming;
  if (watchOutgoing && outgoing.IncomingWaiting()) return RelaySide::Outgoing;
  const int incomingHandle = watchIncoming ? incoming.Link.DataSocket : 0;
  const int outgoingHandle = watchOutgoing ? outgoing.Link.DataSocket : 0;
  if (!incomingHandle && !outgoingHandle) return RelaySide::Neither;
  const PlatformEvent* wake = incoming.Link.Wake;
  if (wake && wake->IsSet()) return RelaySide::Neither;
  PlatformWatch watches[3] = {{incomingHandle, PlatformWantRead, 0},
                              {outgoingHandle, PlatformWantRead, 0},
                              {wake ? wake->Handle() : 0, PlatformWantRead, 0}};
  // Converts seconds to milliseconds: 30 becomes 30000, and any negative value becomes -1.
  const int wait = timeoutSeconds < 0 ? -1 : timeoutSeconds * 1000;
  // A wake during the poll outranks data that is ready with it.
  if (PlatformPoll(watches, 3, wait) <= 0 || watches[2].Ready) return RelaySide::Neither;
  // Outgoing follows by elimination, since something was ready and the wake was not.
  return watches[0].Ready ? RelaySide::Incoming : RelaySide::Outgoing;
}

}  // namespace dimsekit::tool
