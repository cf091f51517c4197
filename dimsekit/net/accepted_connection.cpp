#include <dimsekit/net/accepted_connection.h>

namespace dimsekit {

AcceptedConnection::~AcceptedConnection() { PlatformShutdownAndClose(Socket); }

}  // namespace dimsekit
