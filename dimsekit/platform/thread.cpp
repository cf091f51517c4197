#include <dimsekit/platform/thread.h>

#include <limits.h>
#include <pthread.h>

namespace dimsekit {

namespace {
struct ThreadStart {
  ThreadRoutine Routine;
  void* Argument;
};

void* RunThread(void* raw) {
  ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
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
  ThreadStart* start = new ThreadStart{routine, argument};
  pthread_t thread;
  int result = pthread_create(&thread, &attributes, RunThread, start);
  pthread_attr_destroy(&attributes);
  if (result != 0) {
    delete start;
    return false;
  }
  return true;
}

}  // namespace dimsekit
