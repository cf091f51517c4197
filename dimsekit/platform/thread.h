// Threads over POSIX with a requested stack size: detached threads, and
// threads that their starter joins.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dimsekit {

typedef void (*ThreadRoutine)(void* argument);

// Starts routine(argument) on a new detached thread whose stack is at least
// stackSize bytes (never below the system minimum). False when the thread
// could not be created; the argument then still belongs to the caller.
bool StartDetachedThread(ThreadRoutine routine, void* argument, size_t stackSize);

// A thread to be joined: 0 is no thread.
typedef uintptr_t ThreadHandle;
// As StartDetachedThread, but the thread must be joined (JoinThread) once.
// The handle, or 0 when the thread could not be created (the argument then
// still belongs to the caller).
ThreadHandle StartJoinableThread(ThreadRoutine routine, void* argument, size_t stackSize);
// Waits until the thread has ended and releases it.
void JoinThread(ThreadHandle thread);

}  // namespace dimsekit
