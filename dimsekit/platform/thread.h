// Threads over POSIX: detached threads with a requested stack size.
#pragma once

#include <cstddef>

namespace dimsekit {

typedef void (*ThreadRoutine)(void* argument);

// Starts routine(argument) on a new detached thread whose stack is at least
// stackSize bytes (never below the system minimum). False when the thread
// could not be created; the argument then still belongs to the caller.
bool StartDetachedThread(ThreadRoutine routine, void* argument, size_t stackSize);

}  // namespace dimsekit
