#include <dimsekit/net/accepted_connection.h>

namespace dimsekit {

AcceptedConnection::~AcceptedConnection() {
  PlatformShutdownAndClose(Socket);
  delete Opening;
}

}  // namespace dimsekit
