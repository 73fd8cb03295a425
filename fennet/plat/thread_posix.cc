/*
 * Starts and joins pthreads, keeping the pthread_t in the handle as a 64-bit number. The started
 * flag set by StartThread decides whether JoinThread waits or returns at once.
 */
#include "fennet/plat/thread.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>

namespace fennet::plat {

namespace {

int Start(pthread_t* thread, void* (*body)(void*), void* arg, const ThreadOptions& options,
          bool realtime) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return -ENOMEM;
  if (options.stack_size != 0) pthread_attr_setstacksize(&attr, options.stack_size);
  if (options.detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (realtime) {
    sched_param param{};
    param.sched_priority = 1;
    // Without this the new thread inherits its creator's scheduling and the policy and priority
    // set below are ignored.
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_RR);
    pthread_attr_setschedparam(&attr, &param);
  }
  int rc = pthread_create(thread, &attr, body, arg);
  pthread_attr_destroy(&attr);
  // pthread functions return the error number and leave errno alone.
  return -rc;
}

}  // namespace

int StartThread(ThreadHandle* handle, void* (*body)(void*), void* arg,
                const ThreadOptions& options) {
  pthread_t thread{};
  int rc = Start(&thread, body, arg, options, options.realtime);
  // A refused create has started nothing, so the second try cannot run body twice. Other errors
  // are not retried.
  if (rc == -EPERM && options.realtime) rc = Start(&thread, body, arg, options, false);
  if (rc != 0) return rc;
  handle->value = static_cast<uint64_t>(thread);
  // A detached thread must not be joined, so its handle stays unstarted.
  handle->started = !options.detached;
  return 0;
}

void JoinThread(ThreadHandle* handle) {
  if (!handle->started) return;
  pthread_join(static_cast<pthread_t>(handle->value), nullptr);
  // Makes a second join on this handle do nothing; copies of the handle keep their own flag.
  handle->started = false;
}

}  // namespace fennet::plat
