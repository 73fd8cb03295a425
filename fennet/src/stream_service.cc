// The stream service thread and the workers of a polled listening context.
#include "fennet/src/context.h"

void* arq_stream_thread(void* arg) {
  auto* ctx = static_cast<ArqContext*>(arg);
  if ((ctx->mode & ARQ_MODE_THREAD_PER_CONN) == 0) {
    ctx->poller = sepoll_create(kArqPollMax, ctx->env);
  }
  ctx->run_count.fetch_add(1);
  // The listener, accepts and readiness reports plug in here.
  while (!ctx->stopping.load()) ctx->env->SleepMs(10);
  return nullptr;
}

void* arq_worker_thread(void* arg) {
  auto* worker = static_cast<ArqWorker*>(arg);
  ArqContext* ctx = worker->ctx;
  while (!ctx->stopping.load()) {
    ArqJob* job = nullptr;
    {
      std::lock_guard<std::mutex> lock(worker->mutex);
      job = static_cast<ArqJob*>(ptrvec_at(worker->jobs, 0));
    }
    if (job == nullptr) {
      ctx->env->SleepMs(10);
      continue;
    }
    // Accept and read jobs run here. The job stays queued while it runs, so that later
    // reads of the same connection come to this worker.
    {
      std::lock_guard<std::mutex> lock(worker->mutex);
      ptrvec_remove_at(worker->jobs, 0);
    }
    delete job;
  }
  return nullptr;
}
