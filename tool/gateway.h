// The forwarding gateway: listens on a port and relays every association to
// a remote application entity.
#pragma once

namespace dimsekit::tool {

// Mode letters: 'e' plain, 'p' print management, 'f' patient ID fix-up,
// 'b' C-MOVE return connection (either case); anything else relays plainly.
// Relays every association on a thread of its own, up to the acceptor's
// limit, until a stop signal (SIGINT, SIGTERM). Returns 0 when listening
// or accepting failed, and after a stop the stop's exit code
// (StopExitCode).
int GatewayListener(const char* localPort, const char* remoteHost, const char* remotePort, int dumpLevel, int mode);
// The mode letter in lower case ('e', 'p', 'f', 'b'), or 0 for plain relaying.
int GatewayMode(int mode);

}  // namespace dimsekit::tool
