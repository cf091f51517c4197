// The forwarding gateway: listens on a port and relays every association to
// a remote application entity.
#pragma once

namespace dimsekit::tool {

// Mode letters: 'e' plain, 'p' print management, 'f' patient ID fix-up,
// 'b' C-MOVE return connection (either case); anything else relays plainly.
// Returns 0 when listening failed or accepting stopped.
int GatewayListener(const char* localPort, const char* remoteHost, const char* remotePort, int dumpLevel, int mode);
// The mode letter in lower case ('e', 'p', 'f', 'b'), or 0 for plain relaying.
int GatewayMode(int mode);

}  // namespace dimsekit::tool
