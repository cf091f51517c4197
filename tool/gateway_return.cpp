// The return path of mode b: the registry of moves in progress, shared by
// every relay thread under one mutex, and the return listener that hands
// each accepted association to a relay towards the registered destination.
#include "tool/gateway_return.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <memory>

#include "tool/gateway_parameters.h"
#include "tool/settings.h"
#include <dimsekit/net/socket.h>
#include <dimsekit/platform/socket_posix.h>
#include <dimsekit/platform/thread.h>

namespace dimsekit::tool {

namespace {

const size_t ReturnRelayStackSize = 512 * 1024;
// The return listener only accepts; each returning association is relayed on
// a thread of its own, so the listener needs little stack.
const size_t ReturnListenerStackSize = 32 * 1024;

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

void RunReturnRelay(void* argument) {
  std::unique_ptr<GatewayParameters> parameters(static_cast<GatewayParameters*>(argument));
  GatewayThread(parameters.get());
}

void RunReturnListener(void* argument) {
  std::unique_ptr<GatewayParameters> parameters(static_cast<GatewayParameters*>(argument));
  ReturnConnectionThread(parameters.get());
}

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
  if (!StartDetachedThread(RunReturnListener, parameters.get(), ReturnListenerStackSize)) return false;
  parameters.release();  // the thread owns it now
  return true;
}

int ReturnConnectionThread(GatewayParameters* parameters) {
  Socket listener;
  if (!listener.Listen(parameters->LocalPort)) {
    std::printf("failed to listen\n");
    std::fflush(stdout);
    return 0;
  }
  for (;;) {
    if (!listener.Accept()) {
      listener.Close();
      return 0;
    }
    const uint32_t peer = listener.Address.Address;
    int connection = listener.TakeDataSocket();
    std::string host;
    if (!DestinationFor(peer, host)) {
      // No move of ours is in progress, or the caller is not our archive.
      PlatformShutdownAndClose(connection);
      continue;
    }
    auto relay = std::make_unique<GatewayParameters>();
    relay->Set(parameters->LocalPort, host.c_str(), parameters->RemotePort, parameters->DumpLevel, connection, 0);
    if (StartDetachedThread(RunReturnRelay, relay.get(), ReturnRelayStackSize))
      relay.release();  // the thread owns it now
    else
      PlatformShutdownAndClose(connection);
  }
}

}  // namespace dimsekit::tool
