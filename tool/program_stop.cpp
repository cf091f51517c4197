#include "tool/program_stop.h"

#include <dimsekit/net/concurrent_acceptor.h>

namespace dimsekit::tool {

PlatformEvent& ProgramStop() {
  static PlatformEvent stop;
  static const bool installed = PlatformSetEventOnStopSignals(&stop);
  (void)installed;
  return stop;
}

int StopExitCode(int acceptorEnd, int failureCode) {
  switch (acceptorEnd) {
    case AcceptorStopped:
      return StoppedExitCode;
    case AcceptorStoppedAborting:
      return StoppedAbortingExitCode;
    default:
      return failureCode;
  }
}

}  // namespace dimsekit::tool
