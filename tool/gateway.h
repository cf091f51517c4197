// The forwarding gateway: listens on a port and relays every association to
// a remote application entity.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <dimsekit/platform/tls_context.h>

namespace dimsekit::tool {

// TLS on either side of the gateway (dimsekit relay); plain TCP where a
// context is null. Read only once the gateway runs. The return connection
// of mode b stays plain.
struct GatewayTLS {
  std::shared_ptr<const TLSContext> Incoming;  // server context: every connection taken speaks TLS
  std::shared_ptr<const TLSContext> Outgoing;  // client context: every association to the remote AE does
  // When set, called (on any relay's thread) with a failure to say in one
  // line at level 0 (an incoming connection whose TLS failed, a remote that
  // could not be reached, with the reason) and with detail at level 2 (the
  // TLS version and cipher suite of each side).
  std::function<void(int level, const std::string& line)> Say;
};

// Mode letters: 'e' plain, 'p' print management, 'f' patient ID fix-up,
// 'b' C-MOVE return connection (either case); anything else relays plainly.
// Relays every association on a thread of its own, up to the acceptor's
// limit, until a stop signal (SIGINT, SIGTERM). Returns 0 when listening
// or accepting failed, and after a stop the stop's exit code
// (StopExitCode).
int GatewayListener(const char* localPort, const char* remoteHost, const char* remotePort, int dumpLevel, int mode,
                    const GatewayTLS& tls = GatewayTLS());
// The mode letter in lower case ('e', 'p', 'f', 'b'), or 0 for plain relaying.
int GatewayMode(int mode);

}  // namespace dimsekit::tool
