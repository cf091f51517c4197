/*
 * Ends an untaken connection: channel finished first, then its handle closed.
 */
#include <dimsekit/net/accepted_connection.h>

namespace dimsekit {

AcceptedConnection::~AcceptedConnection() {
  if (!Channel) return;
  Channel->Finish();
  PlatformShutdownAndClose(Channel->ReleaseHandle());
}

}  // namespace dimsekit
