// The gateway's listener and threads: one detached thread per accepted
// connection (the return listener of mode b is in gateway_return.cpp).
#include "tool/gateway.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "tool/gateway_parameters.h"
#include "tool/settings.h"
#include <dimsekit/net/socket.h>
#include <dimsekit/platform/socket_posix.h>
#include <dimsekit/platform/thread.h>

namespace dimsekit::tool {

namespace {

const size_t GatewayStackSize = 512 * 1024;

void RunGatewayThread(void* argument) {
  std::unique_ptr<GatewayParameters> parameters(static_cast<GatewayParameters*>(argument));
  GatewayThread(parameters.get());
}

}  // namespace

GatewayParameters::GatewayParameters() : DumpLevel(0), AcceptedSocket(0), Mode(0) {
  std::memset(LocalPort, 0, sizeof LocalPort);
  std::memset(RemoteHost, 0, sizeof RemoteHost);
  std::memset(RemotePort, 0, sizeof RemotePort);
}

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

int GatewayListener(const char* localPort, const char* remoteHost, const char* remotePort, int dumpLevel, int mode) {
  Socket listener;
  if (!listener.Listen(localPort)) {
    std::printf("failed to listen\n");
    std::fflush(stdout);
    return 0;
  }
  for (;;) {
    if (!listener.Accept()) {
      listener.Close();
      return 0;
    }
    // The connection belongs to its thread from here on.
    int connection = listener.TakeDataSocket();
    auto parameters = std::make_unique<GatewayParameters>();
    parameters->Set(localPort, remoteHost, remotePort, dumpLevel, connection, mode);
    if (StartDetachedThread(RunGatewayThread, parameters.get(), GatewayStackSize))
      parameters.release();  // the thread owns it now
    else
      PlatformShutdownAndClose(connection);  // no thread to serve it: drop rather than leave it hanging
  }
}

int GatewayThread(GatewayParameters* parameters) {
  ForwardAssociation(parameters->LocalPort, parameters->RemoteHost, parameters->RemotePort, parameters->DumpLevel, 1,
                     parameters->AcceptedSocket, parameters->Mode);
  return 0;
}

}  // namespace dimsekit::tool
