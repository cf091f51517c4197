#include "tool/program_stop.h"

#include <dimsekit/net/concurrent_acceptor.h>

namespace dimsekit::tool {

PlatformEvent& ProgramStop() {
  // Lives as long as the process and is never destroyed: a signal can still
  // set it, and a thread still look at it, while exit runs the destructors
  // of statics.
  static PlatformEvent* const stop = new PlatformEvent;
  static const bool installed = PlatformSetEventOnStopSignals(stop);
  (void)installed;
  return *stop;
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
