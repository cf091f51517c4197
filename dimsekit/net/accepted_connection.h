// AcceptedConnection: a connection that an acceptor took and whose first
// PDU (normally the A-ASSOCIATE-RQ) it has gathered whole, handed on to the
// code that negotiates and serves its association
// (PDU_Service::AcceptConnection). It is a record, not a connection object:
// it owns the connection (with its channel, plain or TLS, so that a TLS
// session goes on where the acceptor left it) and the bytes only until they
// are taken.
#pragma once

#include <cstdint>
#include <memory>

#include <dimsekit/coding/buffer.h>
#include <dimsekit/net/association_limits.h>
#include <dimsekit/platform/byte_channel.h>
#include <dimsekit/platform/event.h>

namespace dimsekit {

struct AcceptedConnection {
  std::unique_ptr<ByteChannel> Channel;  // the connection as accepted; null once taken
  uint32_t PeerAddress = 0;       // IPv4 address of the peer, network order
  std::unique_ptr<BufferSpace> Opening;  // the first PDU as received, header and body; null once taken
  PlatformEvent* Wake = nullptr;  // not owned: set by the acceptor when it ends its associations
  AssociationLimits Limits;       // what the association is held to

  AcceptedConnection() = default;
  AcceptedConnection(const AcceptedConnection&) = delete;
  AcceptedConnection& operator=(const AcceptedConnection&) = delete;
  // Closes a connection that nobody took.
  ~AcceptedConnection();
};

}  // namespace dimsekit
