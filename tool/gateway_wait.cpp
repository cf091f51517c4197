// WaitForEitherSide: what is already buffered in either service counts
// first, then one poll over both connections.
#include "tool/gateway_wait.h"

#include <poll.h>

#include <cerrno>
#include <chrono>

#include "toolkit/net/pdu_service.h"

RelaySide WaitForEitherSide(PDU_Service& incoming, PDU_Service& outgoing, int timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    const bool watchIncoming = incoming.Link.Connected && incoming.Link.DataSocket > 0;
    const bool watchOutgoing = outgoing.Link.Connected && outgoing.Link.DataSocket > 0;
    if (watchIncoming && incoming.IncomingWaiting()) return RelaySide::Incoming;
    if (watchOutgoing && outgoing.IncomingWaiting()) return RelaySide::Outgoing;
    pollfd watch[2];
    nfds_t count = 0;
    if (watchIncoming) watch[count++] = {incoming.Link.DataSocket, POLLIN, 0};
    if (watchOutgoing) watch[count++] = {outgoing.Link.DataSocket, POLLIN, 0};
    if (count == 0) return RelaySide::Neither;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return RelaySide::Neither;
    int ready = poll(watch, count, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return RelaySide::Neither;
    for (nfds_t i = 0; i < count; ++i) {
      if (!watch[i].revents) continue;
      return watch[i].fd == incoming.Link.DataSocket && watchIncoming ? RelaySide::Incoming : RelaySide::Outgoing;
    }
  }
}
