// The return path of mode b: the registry of moves in progress, shared by
// every relay thread under one mutex, and the return listener that hands
// each accepted association to a relay towards the registered destination.
#include "tool/gateway_return.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <memory>

#include "tool/gateway_parameters.h"
#include "tool/program_stop.h"
#include "tool/settings.h"
#include "tool/test_settings.h"
#include <dimsekit/net/concurrent_acceptor.h>
#include <dimsekit/net/socket.h>
#include <dimsekit/platform/thread.h>

namespace dimsekit::tool {

namespace {

const size_t ReturnRelayStackSize = 512 * 1024;
// The return listener accepts and gathers requests; each returning
// association is relayed on a thread of its own.
const size_t ReturnListenerStackSize = 256 * 1024;

// Set once the return listener has been started; compare_exchange makes the
// test and the set one step, so two C-MOVEs relayed at once start only one.
std::atomic<int> ReturnStarted(0);

// The moves in progress: all to one destination host, relayed to one archive.
struct MoveRegistry {
  std::mutex Lock;
  int MovesInProgress = 0;
  std::string DestinationHost;
  uint32_t ArchiveAddress = 0;  // network order
};
MoveRegistry Moves;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The address host resolves to (network order), 0 when it does not.
uint32_t AddressOf(const char* host) {
  Socket resolver;
  return resolver.ResolveHost(host) ? resolver.Address.Address : 0;
}

// The destination host of the moves in progress when a return association
// from peerAddress may be relayed there.
bool DestinationFor(uint32_t peerAddress, std::string& host) {
  std::lock_guard<std::mutex> hold(Moves.Lock);
  if (Moves.MovesInProgress == 0 || peerAddress != Moves.ArchiveAddress) return false;
  host = Moves.DestinationHost;
  return true;
}

// Whether the return listener runs, so that a stop can wait for it.
struct ListenerRunning {
  std::mutex Lock;
  std::condition_variable Ended;
  bool Running = false;
};
ListenerRunning ReturnListener;

void RunReturnListener(void* argument) {
  std::unique_ptr<GatewayParameters> parameters(static_cast<GatewayParameters*>(argument));
  ReturnConnectionThread(parameters.get());
  parameters.reset();
  std::lock_guard<std::mutex> hold(ReturnListener.Lock);
  ReturnListener.Running = false;
  ReturnListener.Ended.notify_all();
}

// Relays each return association from the archive to the destination of
// the moves in progress, on the association's own thread.
class ReturnAcceptor : public ConcurrentAcceptor {
 public:
  const GatewayParameters* Listening = nullptr;  // the return listener's record

 protected:
  void ServeAssociation(AcceptedConnection& connection) override {
    std::string host;
    // No move of ours is in progress, or the caller is not our archive:
    // the connection is closed unanswered.
    if (!DestinationFor(connection.PeerAddress, host)) return;
    GatewayParameters relay;
    relay.Set(Listening->LocalPort, host.c_str(), Listening->RemotePort, Listening->DumpLevel, 0, 0);
    relay.Handed = &connection;
    GatewayThread(&relay);
  }
  // Only the archive of a move in progress is heard at all.
  int AcceptPeer(uint32_t address) override {
    std::string host;
    return DestinationFor(address, host) ? 1 : 0;
  }
};

}  // namespace

void MoveDestinationHost(const char* moveDestination, char* host, unsigned capacity) {
  const char* from = "";
  if (moveDestination[0] && IsDigit(moveDestination[1]))
    from = moveDestination + 1;
  else if (moveDestination[0] && moveDestination[1] && IsDigit(moveDestination[2]))
    from = moveDestination + 2;
  CopySetting(host, capacity, from);
  for (size_t n = std::strlen(host); n > 0 && host[n - 1] == ' '; --n) host[n - 1] = 0;
}

bool BeginReturnMove(const char* moveDestination, const char* archiveHost) {
  char host[GatewayParameters::TextCapacity];
  MoveDestinationHost(moveDestination, host, sizeof host);
  const uint32_t archive = AddressOf(archiveHost);
  std::lock_guard<std::mutex> hold(Moves.Lock);
  if (Moves.MovesInProgress > 0 && (Moves.DestinationHost != host || Moves.ArchiveAddress != archive)) return false;
  Moves.DestinationHost = host;
  Moves.ArchiveAddress = archive;
  ++Moves.MovesInProgress;
  return true;
}

void EndReturnMove() {
  std::lock_guard<std::mutex> hold(Moves.Lock);
  if (Moves.MovesInProgress > 0) --Moves.MovesInProgress;
}

bool StartReturnConnection(const char* moveDestination) {
  if (ReturnListenPort[0] == 0) return false;
  int expected = 0;
  if (!ReturnStarted.compare_exchange_strong(expected, 1)) return false;

  std::printf("Start return connection  to %s\n", moveDestination);
  std::fflush(stdout);

  auto parameters = std::make_unique<GatewayParameters>();
  parameters->Set(ReturnListenPort, "", ReturnRemotePort, ReturnDumpLevel, 0, 0);
  {
    std::lock_guard<std::mutex> hold(ReturnListener.Lock);
    ReturnListener.Running = true;
  }
  if (!StartDetachedThread(RunReturnListener, parameters.get(), ReturnListenerStackSize)) {
    std::lock_guard<std::mutex> hold(ReturnListener.Lock);
    ReturnListener.Running = false;
    return false;
  }
  parameters.release();  // the thread owns it now
  return true;
}

void WaitForReturnListener() {
  std::unique_lock<std::mutex> hold(ReturnListener.Lock);
  ReturnListener.Ended.wait(hold, [] { return !ReturnListener.Running; });
}

int ReturnConnectionThread(GatewayParameters* parameters) {
  ReturnAcceptor listener;
  listener.Settings.StackSize = ReturnRelayStackSize;
  ApplyTestSettings(listener.Settings);
  listener.Stop = &ProgramStop();
  listener.Listening = parameters;
  if (!listener.Listen(parameters->LocalPort)) {
    std::printf("failed to listen\n");
    std::fflush(stdout);
    return 0;
  }
  listener.Run();
  return 0;
}

}  // namespace dimsekit::tool
