/*
 * Starts a routine on a new POSIX thread, either detached or to be joined. Both ways go through
 * StartThread, which puts the routine and its argument in a heap record, since the starter may
 * return before the thread first runs. RunThread takes over that record, copies it and frees it
 * before calling the routine. A joinable thread's id travels as an integer handle, to be given to
 * JoinThread once.
 */
#include <dimsekit/platform/thread.h>

#include <limits.h>
#include <pthread.h>

#include <memory>

namespace dimsekit {

namespace {
struct ThreadStart {
  ThreadRoutine Routine;
  void* Argument;
};

void* RunThread(void* raw) {
  std::unique_ptr<ThreadStart> owned(static_cast<ThreadStart*>(raw));
  const ThreadStart start = *owned;
  owned.reset();  // freed before the routine runs, which may never return
  start.Routine(start.Argument);
  return nullptr;
}

// Starts routine(argument) with the stack size asked for; false when it could not.
bool StartThread(ThreadRoutine routine, void* argument, size_t stackSize, bool detached, pthread_t* thread) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  // pthread_attr_setstacksize refuses a size below the system minimum, and the thread would then
  // get the default stack instead.
  if (stackSize < static_cast<size_t>(PTHREAD_STACK_MIN)) stackSize = PTHREAD_STACK_MIN;
  pthread_attr_setstacksize(&attributes, stackSize);
  pthread_attr_setdetachstate(&attributes, detached ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
  auto start = std::make_unique<ThreadStart>(ThreadStart{routine, argument});
  // The record stays owned here until the thread exists, so a failed start frees it. After a
  // successful one it may already be gone, so it must not be read again.
  int result = pthread_create(thread, &attributes, RunThread, start.get());
  pthread_attr_destroy(&attributes);
  if (result != 0) return false;
  start.release();  // the new thread's now
  return true;
}
}  // namespace

static_assert(sizeof(pthread_t) <= sizeof(ThreadHandle), "a thread must fit its handle");

bool StartDetachedThread(ThreadRoutine routine, void* argument, size_t stackSize) {
  pthread_t thread;
  return StartThread(routine, argument, stackSize, true, &thread);
}

ThreadHandle StartJoinableThread(ThreadRoutine routine, void* argument, size_t stackSize) {
  pthread_t thread;
  if (!StartThread(routine, argument, stackSize, false, &thread)) return 0;
  return static_cast<ThreadHandle>(thread);
}

void JoinThread(ThreadHandle thread) {
  // A handle of 0, from a failed start, is passed over.
  if (thread) pthread_join(static_cast<pthread_t>(thread), nullptr);
}

}  // namespace dimsekit
