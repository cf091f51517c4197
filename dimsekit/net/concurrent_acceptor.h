// ConcurrentAcceptor: a listener that serves each association on a thread
// of its own, up to a limit. Connections are accepted as they come and their
// A-ASSOCIATE-RQ is gathered by the acceptor's own loop (OpeningRequest), so
// a silent or slow peer holds neither a thread nor a slot; a request that
// is whole gets a thread when fewer than Limit associations are being
// served, and an A-ASSOCIATE-RJ (transient, service provider, local limit
// exceeded: 2/3/2) otherwise. Out of descriptors or memory, the acceptor
// waits AcceptBackOffMilliseconds and accepts again; the connections wait
// in the listen backlog meanwhile.
//
// A stop (RequestStop, or the Stop event) ends accepting: the listening
// socket and the connections still sending their request are closed, the
// associations being served may go on for GraceSeconds, and those still
// running then are woken out of every wait and send, so that each ends with
// an A-ABORT (a store whose data set is whole is still kept and answered
// when the peer takes the answer). Run returns once every thread has ended.
//
// What it is not: it does not negotiate or serve; ServeAssociation does,
// on the association's thread, typically with PDU_Service::AcceptConnection.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <dimsekit/net/accepted_connection.h>
#include <dimsekit/net/association_limits.h>
#include <dimsekit/net/socket.h>
#include <dimsekit/platform/event.h>

namespace dimsekit {

struct AcceptorSettings {
  int Limit = 32;             // associations served at once; the next is refused (2/3/2)
  int PendingLimit = 4096;    // connections whose request is still coming in; more wait in the backlog
  int Backlog = 64;           // of the listening socket
  int GraceSeconds = 10;      // after a stop, how long running associations may go on; 0: abort at once
  size_t StackSize = 1 << 20; // of each association's thread
  AssociationLimits Limits;   // every association is held to these
};

// How Run ended.
enum AcceptorEnd {
  AcceptorNotListening = -1,  // Listen had not succeeded
  AcceptorStopped = 0,        // stopped; every association ended within the grace period
  AcceptorStoppedAborting = 1,  // stopped; some associations had to be aborted
  AcceptorAcceptFailed = 2,   // the listening socket failed (its associations were let end first)
};

class ConcurrentAcceptor {
 public:
  AcceptorSettings Settings;  // read by Run when it starts
  // The listening socket. With its TLS set, every connection speaks TLS as
  // server: the handshake runs on the acceptor's loop with the request
  // (within its time-out, a failure reported at level 3 with its reason),
  // and the connection is handed on with its session.
  Socket Listener;
  PlatformEvent* Stop = nullptr;  // not owned; when set, Run stops as on RequestStop (several acceptors may share one)

  ConcurrentAcceptor();
  ConcurrentAcceptor(const ConcurrentAcceptor&) = delete;
  ConcurrentAcceptor& operator=(const ConcurrentAcceptor&) = delete;
  // Must not be destroyed while Run runs.
  virtual ~ConcurrentAcceptor();

  // Listens on port (every local address). 1 on success; Listener.FailureReason says why not.
  int Listen(const char* port);
  // Accepts and serves until a stop or a failure of the listening socket;
  // returns an AcceptorEnd once every association's thread has ended.
  int Run();
  // Asks Run to stop. Any thread, or a signal handler, may call it.
  void RequestStop();
  // Associations being served right now.
  int Serving() const;

 protected:
  // Serves one association on a thread of its own: it owns connection's
  // socket and bytes (PDU_Service::AcceptConnection takes both). Called on
  // many threads at once, so it must keep its state to itself.
  virtual void ServeAssociation(AcceptedConnection& connection) = 0;
  // Asked on the acceptor's loop for each connection as it is accepted,
  // with the peer's IPv4 address (network order): 0 closes it at once,
  // before anything is read. The default takes every peer.
  virtual int AcceptPeer(uint32_t address);
  // Told on the acceptor's loop of a connection that ended before its
  // request was whole because its TLS failed (the handshake, the client's
  // certificate, a client that does not speak TLS), with the peer's IPv4
  // address (network order) and the reason ("TLS: the client does not
  // speak TLS"). The default reports the reason at level 3. The acceptor
  // goes on with the next connection either way.
  virtual void ConnectionFailed(uint32_t address, const std::string& reason);

 private:
  struct Shared;
  struct Job;
  static void RunAssociation(void* job);
  std::unique_ptr<Shared> shared_;
  PlatformEvent ownStop_;
  PlatformEvent wake_;  // set to end the associations still running after the grace period
};

}  // namespace dimsekit
