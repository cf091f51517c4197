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
}  // namespace

bool StartDetachedThread(ThreadRoutine routine, void* argument, size_t stackSize) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  if (stackSize < static_cast<size_t>(PTHREAD_STACK_MIN)) stackSize = PTHREAD_STACK_MIN;
  pthread_attr_setstacksize(&attributes, stackSize);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  auto start = std::make_unique<ThreadStart>(ThreadStart{routine, argument});
  pthread_t thread;
  int result = pthread_create(&thread, &attributes, RunThread, start.get());
  pthread_attr_destroy(&attributes);
  if (result != 0) return false;
  start.release();  // the new thread's now
  return true;
}

}  // namespace dimsekit
