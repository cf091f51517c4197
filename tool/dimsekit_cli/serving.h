// The listening side that receive and archive share: a concurrent acceptor
// set up from the command line (time-outs, limit, TLS, bind address), one
// line for each peer refused before its association, and the exit code of
// how serving ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "tool/dimsekit_cli/options.h"
#include <dimsekit/net/concurrent_acceptor.h>

namespace CLI {
class App;
}

namespace dimsekit::tool::cli {

// The options of a listening command: --associations, --max-associations, --bind.
struct ListeningOptions {
  int Associations = 0;  // 0: until stopped
  int MaxAssociations = AcceptorSettings().Limit;
  std::string Bind;  // local address to listen on; empty: every IPv4 address
};

void AddListeningOptions(CLI::App* command, ListeningOptions& options);

class CommandLineAcceptor : public ConcurrentAcceptor {
 protected:
  // A peer whose TLS failed is said at once; the next one is served.
  void ConnectionFailed(uint32_t address, const std::string& reason) override;
};

class ReceivingService;

// Every association on a thread of its own, up to --max-associations at
// once, each negotiated as the command line says and then served by serve;
// after the --associations-th one ends, so does serving.
class AssociationServer : public CommandLineAcceptor {
 public:
  using Serve = void (*)(ReceivingService& pdu);
  AssociationServer(const AssociationSettings& association, const ListeningOptions& listening, Serve serve)
      : association_(association), listening_(listening), serve_(serve) {}

 protected:
  void ServeAssociation(AcceptedConnection& connection) override;

 private:
  const AssociationSettings& association_;
  const ListeningOptions& listening_;
  Serve serve_;
  std::atomic<int> served_{0};
};

struct ListeningSettings {
  const AssociationSettings& Association;
  const ListeningOptions& Listening;
  const std::string& Port;
  std::string Serving;  // what the -v line says is served, after "listening on port N, "
};

// Listens and serves until a stop or the acceptor's own end: 0, 1 when
// anyStoreFailed was set meanwhile, 3 when running associations had to be
// aborted, 4 when the port could not be used.
int ListenAndServe(ConcurrentAcceptor& acceptor, const ListeningSettings& settings,
                   const std::atomic<bool>& anyStoreFailed);

}  // namespace dimsekit::tool::cli
