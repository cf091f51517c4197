// The forwarding gateway: listens on a port and relays every association to
// a remote application entity.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <dimsekit/net/pdu_service.h>
#include <dimsekit/net/socket.h>
#include <dimsekit/platform/tls_context.h>

namespace dimsekit::tool {

// How the gateway talks to either side (dimsekit relay sets them; the
// dicom program's gateway keeps the defaults). Read only once it runs.
struct GatewaySettings {
  // TLS on either side; plain TCP where a context is null. The return
  // connection of mode b stays plain.
  std::shared_ptr<const TLSContext> Incoming;  // server context: every connection taken speaks TLS
  std::shared_ptr<const TLSContext> Outgoing;  // client context: every association to the remote AE does
  // Seconds each association to the remote AE may take: the TCP connection
  // (0: as long as the system lets it), the answer to its request, the
  // reply to its release, and each message while relaying. A remote that
  // does not answer the request in time is given up and the client aborted.
  int ConnectSeconds = 0;
  int AssociateSeconds = DefaultReceiveTimeout;
  int ReleaseSeconds = DestructorReleaseLimit;
  int ReplySeconds = DefaultReceiveTimeout;
  // When set, called (on any relay's thread) with a failure to say in one
  // line at level 0 (an incoming connection whose TLS failed, a remote that
  // could not be reached or did not answer, with the reason) and with
  // detail at level 2 (the TLS version and cipher suite of each side).
  std::function<void(int level, const std::string& line)> Say;
};

// Mode letters: 'e' plain, 'p' print management, 'f' patient ID fix-up,
// 'b' C-MOVE return connection (either case); anything else relays plainly.
// Relays every association on a thread of its own, up to the acceptor's
// limit, until a stop signal (SIGINT, SIGTERM). Returns 0 when listening
// or accepting failed, and after a stop the stop's exit code
// (StopExitCode).
int GatewayListener(const char* localPort, const char* remoteHost, const char* remotePort, int dumpLevel, int mode,
                    const GatewaySettings& settings = GatewaySettings());
// The mode letter in lower case ('e', 'p', 'f', 'b'), or 0 for plain relaying.
int GatewayMode(int mode);

}  // namespace dimsekit::tool
