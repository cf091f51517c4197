// The gateway's listener: a ConcurrentAcceptor that relays each association
// on a thread of its own, up to its limit (the return listener of mode b is
// in gateway_return.cpp).
#include "tool/gateway.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "tool/gateway_parameters.h"
#include "tool/program_stop.h"
#include "tool/settings.h"
#include "tool/test_settings.h"
#include <dimsekit/net/concurrent_acceptor.h>

namespace dimsekit::tool {

namespace {

const size_t GatewayStackSize = 512 * 1024;

// Every relay works on its own copy of the listener's record.
class GatewayAcceptor : public ConcurrentAcceptor {
 public:
  // Filled before Run and only copied from afterwards. The copies share one GatewaySettings
  // through the Settings pointer, so that object must outlive the relays.
  GatewayParameters Relayed;  // what every relay is given, but its connection

 protected:
  void ServeAssociation(AcceptedConnection& connection) override {
    GatewayParameters parameters = Relayed;
    // Handed points at the acceptor's connection, and parameters lives on this stack frame; both
    // fit because GatewayThread is a direct call, not a new thread.
    parameters.Handed = &connection;
    GatewayThread(&parameters);
  }
  void ConnectionFailed(uint32_t address, const std::string& reason) override {
    // Without a Say callback the base class does the reporting.
    if (!Relayed.Settings || !Relayed.Settings->Say) return ConcurrentAcceptor::ConnectionFailed(address, reason);
    // Starts empty so that the line still has a valid string if inet_ntop fails.
    char text[INET_ADDRSTRLEN] = "";
    in_addr value;
    value.s_addr = address;
    inet_ntop(AF_INET, &value, text, sizeof text);
    Relayed.Settings->Say(0, std::string("connection from ") + text + " refused: " + reason);
  }
};

}  // namespace

GatewayParameters::GatewayParameters() : DumpLevel(0), AcceptedSocket(0), Mode(0) {
  std::memset(LocalPort, 0, sizeof LocalPort);
  std::memset(RemoteHost, 0, sizeof RemoteHost);
  std::memset(RemotePort, 0, sizeof RemotePort);
}

// Leaves Handed and Settings alone, so a Settings pointer assigned before this call survives it.
// Each copy is given the size of its own buffer.
void GatewayParameters::Set(const char* localPort, const char* remoteHost, const char* remotePort, int dumpLevel,
                            int acceptedSocket, int mode) {
  CopySetting(LocalPort, sizeof LocalPort, localPort);
  CopySetting(RemoteHost, sizeof RemoteHost, remoteHost);
  CopySetting(RemotePort, sizeof RemotePort, remotePort);
  DumpLevel = dumpLevel;
  AcceptedSocket = acceptedSocket;
  Mode = mode;
}

int GatewayMode(int mode) {
  // Folds capitals by offset: 'P' is 80, and 80 - 65 + 97 gives 112, 'p'. Other values pass
  // unchanged and end at 0 unless they are one of the four letters.
  if (mode >= 'A' && mode <= 'Z') mode = mode - 'A' + 'a';
  switch (mode) {
    case 'e':
    case 'p':
    case 'f':
    case 'b':
      return mode;
    default:
      return 0;
  }
}

int GatewayListener(const char* localPort, const char* remoteHost, const char* remotePort, int dumpLevel, int mode,
                    const GatewaySettings& settings) {
  GatewayAcceptor listener;
  listener.Listener.TLS = settings.Incoming;
  listener.Relayed.Settings = &settings;
  listener.Settings.StackSize = GatewayStackSize;
  // Comes after the stack size, so a value it writes to the same setting would win.
  ApplyTestSettings(listener.Settings);
  listener.Stop = &ProgramStop();
  // The accepted socket is 0 here because ServeAssociation supplies the connection through Handed.
  listener.Relayed.Set(localPort, remoteHost, remotePort, dumpLevel, 0, mode);
  if (!listener.Listen(localPort)) {
    std::printf("failed to listen\n");
    std::fflush(stdout);
    return 0;
  }
  const int end = listener.Run();
  // Only a stop waits for the return listener of mode b; when Run ends through a failure, the
  // function returns without that wait.
  if (ProgramStop().IsSet()) WaitForReturnListener();
  return StopExitCode(end, 0);
}

// Starts no thread itself: it unpacks the record into ForwardAssociation on the calling thread,
// and its result is 0 whatever the relay did.
int GatewayThread(GatewayParameters* parameters) {
  ForwardAssociation(parameters->LocalPort, parameters->RemoteHost, parameters->RemotePort, parameters->DumpLevel, 1,
                     parameters->AcceptedSocket, parameters->Mode, parameters->Handed, parameters->Settings);
  return 0;
}

}  // namespace dimsekit::tool
