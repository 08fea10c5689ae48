/*
 * Carries one call to a worker thread and back: a record on the caller's stack takes the body and
 * signal mask in, and brings the result or exception out.
 */
#include "app/bigstack.h"

#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <exception>
#include <string>

#include "base/failure.h"

namespace app {
namespace {

struct Work {
  const std::function<int()>* body;
  sigset_t callerMask;
  int result = 1;
  std::exception_ptr failure;
};

void* runWork(void* argument) {
  Work& work = *static_cast<Work*>(argument);
  // The thread starts with its creator's mask, which blocks the fatal signals, so the caller's
  // earlier mask is put back first.
  pthread_sigmask(SIG_SETMASK, &work.callerMask, nullptr);
  try {
    work.result = (*work.body)();
  } catch (...) {
    // An exception leaving a thread's start function would end the process.
    work.failure = std::current_exception();
  }
  return nullptr;
}

}  // namespace

int runOnLargeStack(size_t stackBytes, const std::function<int()>& body) {
  Work work{&body, {}, 1, nullptr};
  sigset_t held;
  sigemptyset(&held);
  for (int s : {SIGINT, SIGSEGV, SIGABRT, SIGFPE, SIGILL}) sigaddset(&held, s);
  pthread_sigmask(SIG_BLOCK, &held, &work.callerMask);

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stackBytes);
  pthread_t thread;
  const int started = pthread_create(&thread, &attributes, runWork, &work);
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    pthread_sigmask(SIG_SETMASK, &work.callerMask, nullptr);
    throw base::OSError(started, std::string("can't start the worker thread: ") + std::strerror(started));
  }
  // `work` lives in this frame, so the thread must have ended before its fields are read or the
  // function returns.
  pthread_join(thread, nullptr);
  pthread_sigmask(SIG_SETMASK, &work.callerMask, nullptr);
  if (work.failure) std::rethrow_exception(work.failure);
  return work.result;
}

}  // namespace app
