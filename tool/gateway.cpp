// The gateway's listener and threads: one detached thread per accepted
// connection, and once per process the listener for C-MOVE return
// connections.
#include "tool/gateway.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "tool/gateway_parameters.h"
#include "tool/settings.h"
#include "toolkit/net/socket.h"
#include "toolkit/platform/socket_posix.h"
#include "toolkit/platform/thread.h"

namespace {

const size_t GatewayStackSize = 512 * 1024;
// The return listener only accepts; each returning association is relayed on
// a gateway thread of its own, so the listener needs little stack.
const size_t ReturnStackSize = 32 * 1024;

// Set once the return gateway has been started; compare_exchange makes the
// test and the set one step, so two C-MOVEs relayed at once start only one.
std::atomic<int> ReturnStarted(0);

void RunGatewayThread(void* argument) {
  GatewayParameters* parameters = static_cast<GatewayParameters*>(argument);
  GatewayThread(parameters);
  delete parameters;
}

void RunReturnConnectionThread(void* argument) {
  GatewayParameters* parameters = static_cast<GatewayParameters*>(argument);
  ReturnConnectionThread(parameters);
  delete parameters;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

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
    GatewayParameters* parameters = new GatewayParameters;
    parameters->Set(localPort, remoteHost, remotePort, dumpLevel, connection, mode);
    if (!StartDetachedThread(RunGatewayThread, parameters, GatewayStackSize)) {
      // No thread to serve it: drop the connection rather than leave it hanging.
      delete parameters;
      PlatformShutdownAndClose(connection);
    }
  }
}

int GatewayThread(GatewayParameters* parameters) {
  ForwardAssociation(parameters->LocalPort, parameters->RemoteHost, parameters->RemotePort, parameters->DumpLevel, 1,
                     parameters->AcceptedSocket, parameters->Mode);
  return 0;
}

int ReturnConnectionThread(GatewayParameters* parameters) {
  GatewayListener(parameters->LocalPort, parameters->RemoteHost, parameters->RemotePort, parameters->DumpLevel,
                  parameters->Mode);
  return 0;
}

bool StartReturnConnection(const char* moveDestination) {
  if (ReturnListenPort[0] == 0) return false;
  int expected = 0;
  if (!ReturnStarted.compare_exchange_strong(expected, 1)) return false;

  std::printf("Start return connection  to %s\n", moveDestination);
  std::fflush(stdout);

  // The destination title is a letter or two followed by the host address.
  const char* host = "";
  if (moveDestination[0] && IsDigit(moveDestination[1]))
    host = moveDestination + 1;
  else if (moveDestination[0] && moveDestination[1] && IsDigit(moveDestination[2]))
    host = moveDestination + 2;

  GatewayParameters* parameters = new GatewayParameters;
  parameters->Set(ReturnListenPort, host, ReturnRemotePort, ReturnDumpLevel, 0, 0);
  // The title's space padding is not part of the address: drop it so the
  // connect does not depend on how the resolver treats trailing blanks.
  for (int n = static_cast<int>(std::strlen(parameters->RemoteHost)); n > 0 && parameters->RemoteHost[n - 1] == ' ';
       --n)
    parameters->RemoteHost[n - 1] = 0;
  if (!StartDetachedThread(RunReturnConnectionThread, parameters, ReturnStackSize)) {
    delete parameters;
    return false;
  }
  return true;
}
