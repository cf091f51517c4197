// The dicom program's clean stop: SIGINT and SIGTERM set one process-wide
// event that every concurrent listener of the program watches (the servers,
// the gateway and its return listener), and the exit code that says how the
// stop went.
#pragma once

#include <dimsekit/platform/event.h>

namespace dimsekit::tool {

// The event, with the signal handlers installed on the first call (make it
// before any thread starts).
PlatformEvent& ProgramStop();

// Exit codes after a stop by SIGINT or SIGTERM.
const int StoppedExitCode = 0;          // every association ended within the grace period
const int StoppedAbortingExitCode = 1;  // some were still running and were aborted

// The exit code for how a concurrent listener ended (an AcceptorEnd):
// the codes above after a stop, otherwise failureCode.
int StopExitCode(int acceptorEnd, int failureCode);

}  // namespace dimsekit::tool
