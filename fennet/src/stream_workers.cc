// The hand-over of readiness reports to the workers and the workers' loop.
#include <chrono>

#include "fennet/src/stream_service.h"

uint64_t arq_poll_data(int32_t sock, uint32_t id) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(sock)) << 32) | id;
}
int32_t arq_poll_data_sock(uint64_t data) { return static_cast<int32_t>(data >> 32); }
uint32_t arq_poll_data_id(uint64_t data) { return static_cast<uint32_t>(data); }

int arq_choose_worker(int kind, const ArqWorkerLoad* loads, int count) {
  int best = -1;
  int least = 100000;
  for (int i = 0; i < count; ++i) {
    if (loads[i].queued < least) {
      least = loads[i].queued;
      best = i;
    }
    if (kind == kArqJobRead && loads[i].holds_id) return i;
  }
  return best < 0 ? 0 : best;
}

void arq_hand_over(ArqContext* ctx, int kind, uint32_t id, int32_t sock) {
  ArqWorkerLoad loads[kArqWorkerCount];
  int count = ctx->workers->count;
  for (int i = 0; i < count; ++i) {
    auto* worker = static_cast<ArqWorker*>(ctx->workers->items[i]);
    std::lock_guard<std::mutex> lock(worker->mutex);
    loads[i].queued = worker->jobs->count;
    loads[i].holds_id = false;
    for (int32_t j = 0; j < worker->jobs->count; ++j) {
      if (static_cast<ArqJob*>(worker->jobs->items[j])->id == id) loads[i].holds_id = true;
    }
  }
  auto* job = new ArqJob{kind == kArqJobAccept ? 0 : id, kind, sock};
  auto* target = static_cast<ArqWorker*>(ctx->workers->items[arq_choose_worker(kind, loads, count)]);
  {
    std::lock_guard<std::mutex> lock(target->mutex);
    ptrvec_append(target->jobs, job);
  }
  target->queued.notify_one();
}

void arq_rearm(ArqContext* ctx, int32_t sock, uint32_t id) {
  ArqPollEvent event{kArqPollIn, arq_poll_data(sock, id)};
  if (sepoll_ctl(ctx->poller, kArqPollMod, sock, &event) == 0) sepoll_wake(ctx->poller);
}

namespace {

void RunRead(ArqWorker* worker, const ArqJob& job) {
  ArqContext* ctx = worker->ctx;
  ArqConnection* conn = arq_conn_find_ref(ctx, job.id);
  // A newer record under the id has a socket of its own and a report of its own.
  if (conn == nullptr || conn->sock != job.sock) {
    arq_conn_unref(conn);
    return;
  }
  conn->last_active_ms = ctx->env->NowMs();
  if (arq_stream_recv_ready(conn, worker->buffer, worker->buffer_len)) {
    // Armed again only while this record is the table's: a removed one left the poller.
    std::lock_guard<std::mutex> lock(ctx->mutex);
    if (conn->in_table) arq_rearm(ctx, conn->sock, conn->id);
  }
  arq_conn_unref(conn);
}

}  // namespace

void* arq_worker_thread(void* arg) {
  auto* worker = static_cast<ArqWorker*>(arg);
  ArqContext* ctx = worker->ctx;
  while (!ctx->stopping.load()) {
    ArqJob* job = nullptr;
    {
      std::unique_lock<std::mutex> lock(worker->mutex);
      job = static_cast<ArqJob*>(ptrvec_at(worker->jobs, 0));
      if (job == nullptr) {
        worker->queued.wait_for(lock, std::chrono::milliseconds(10));
        continue;
      }
    }
    // The job stays queued while it runs, so that later reads of the same connection
    // come to this worker.
    if (job->kind == kArqJobAccept) {
      arq_accept_streams(ctx);
      std::lock_guard<std::mutex> lock(ctx->mutex);
      int listen_sock = ctx->listen_sock.load();
      if (listen_sock >= 0 && !ctx->stopping.load()) arq_rearm(ctx, listen_sock, ARQ_ID_LISTENER);
    } else if (job->kind == kArqJobRead) {
      RunRead(worker, *job);
    }
    {
      std::lock_guard<std::mutex> lock(worker->mutex);
      ptrvec_remove_at(worker->jobs, 0);
    }
    delete job;
  }
  return nullptr;
}
