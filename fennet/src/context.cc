#include "fennet/src/context.h"

#include <cstdlib>
#include <new>
#include <vector>

#include "fennet/src/connection.h"
#include "fennet/src/stream_service.h"

namespace {

// Shared by every context in the process. Relaxed order is enough because the number stands alone
// and publishes no other data.
std::atomic<int> g_recv_size{kArqDefaultRecvSize};

// Takes no lock on the job list, so the worker's thread must have ended or never have started.
// Jobs still queued are deleted unserved.
void FreeWorker(ArqWorker* worker) {
  if (worker == nullptr) return;
  if (worker->jobs != nullptr) {
    for (int32_t i = 0; i < worker->jobs->count; ++i) delete static_cast<ArqJob*>(worker->jobs->items[i]);
    ptrvec_destroy(worker->jobs);
  }
  std::free(worker->buffer);
  delete worker;
}

// Makes and starts the ten workers in index order. false when one cannot be made or
// started; those already started stay in the list, to be stopped by the release.
bool StartWorkers(ArqContext* ctx, int buffer_len) {
  ctx->workers = ptrvec_create();
  if (ctx->workers == nullptr) return false;
  for (int i = 0; i < kArqWorkerCount; ++i) {
    auto* worker = new (std::nothrow) ArqWorker;
    if (worker == nullptr) return false;
    worker->index = i;
    worker->ctx = ctx;
    worker->buffer_len = buffer_len;
    worker->buffer = static_cast<char*>(std::malloc(static_cast<size_t>(buffer_len)));
    worker->jobs = ptrvec_create();
    // Until the append succeeds the worker belongs to this function; afterwards the list owns it
    // and the release frees it.
    if (worker->buffer == nullptr || worker->jobs == nullptr ||
        ptrvec_append(ctx->workers, worker) != 0) {
      FreeWorker(worker);
      return false;
    }
    // No FreeWorker here: the worker is already in the list, and freeing it now would make the
    // release free it twice.
    if (fennet::plat::StartThread(&worker->thread, arq_worker_thread, worker, {}) != 0) return false;
  }
  return true;
}

}  // namespace

int arq_recv_size() { return g_recv_size.load(std::memory_order_relaxed); }

extern "C" FENNET_API int arq_set_recvbuf_size(int bytes) {
  // A size of 0 or less would leave later contexts without a receive buffer.
  if (bytes > 0) g_recv_size.store(bytes, std::memory_order_relaxed);
  return bytes;
}

int arq_open_udp(ArqContext* ctx) {
  fennet::Env* env = ctx->env;
  int sock = env->OpenUdp();
  if (sock < 0) return -1;
  ctx->udp_sock = sock;
  env->SetBufferSizes(sock, ctx->settings.udp_buffer_bytes);
  if (ctx->settings.udp_offload) env->EnableUdpOffload(sock);
  bool ephemeral = ctx->mode == 0 || (ctx->mode & ARQ_MODE_EPHEMERAL_UDP) != 0;
  if (env->Bind(sock, fennet::Ipv4Endpoint{0, ephemeral ? uint16_t{0} : ctx->udp_port}) != 0) return -1;
  env->SetNonBlocking(sock);
  return 0;
}

ArqContext* arq_context_create(uint8_t mode, uint16_t port, ArqRecvCallback recv_cb,
                               ArqEventCallback event_cb, void* user, fennet::Env* env,
                               const ArqSettings& settings) {
  auto* ctx = new (std::nothrow) ArqContext;
  if (ctx == nullptr) return nullptr;
  ctx->env = env != nullptr ? env : fennet::Env::Default();
  ctx->settings = settings;
  ctx->recv_cb = recv_cb;
  ctx->event_cb = event_cb;
  ctx->user = user;
  ctx->mode = mode;
  // Counts as 1 by itself; the two service threads add one each, so 3 means both are running.
  ctx->run_count = 1;
  if (mode != 0) {
    ctx->tcp_port = port;
    ctx->udp_port = port;
  }
  // The receive size is fixed here for the context's whole life.
  int recv_size = arq_recv_size();
  ctx->kcp_buf_len = recv_size;
  ctx->kcp_buf = static_cast<char*>(std::malloc(static_cast<size_t>(recv_size)));
  ctx->conns = arq_conn_table_new();
  if (ctx->kcp_buf == nullptr || ctx->conns == nullptr) {
    arq_context_release(ctx);
    return nullptr;
  }

  if (arq_open_udp(ctx) != 0) {
    arq_context_release(ctx);
    return nullptr;
  }
  // Runs before the stream thread starts, so the worker list is complete by the time that thread
  // can look at it.
  if ((mode & 3) == ARQ_MODE_LISTEN && !StartWorkers(ctx, recv_size)) {
    arq_context_release(ctx);
    return nullptr;
  }
  if (fennet::plat::StartThread(&ctx->stream_thread, arq_stream_thread, ctx, {}) != 0) {
    arq_context_release(ctx);
    return nullptr;
  }
  fennet::plat::ThreadOptions realtime;
  realtime.realtime = true;
  if (fennet::plat::StartThread(&ctx->udp_thread, arq_udp_thread, ctx, realtime) != 0) {
    arq_context_release(ctx);
    return nullptr;
  }

  // Polls every 20 ms until run_count reaches 3, or 0 for a stop. Running out of the 3000 ms is
  // not a failure: the context is returned even if a thread has not counted itself in yet.
  uint32_t start = ctx->env->NowMs();
  for (;;) {
    int running = ctx->run_count.load();
    if (running == 0 || running == 3) break;
    ctx->env->SleepMs(20);
    if (ctx->env->NowMs() - start > kArqStartWaitMs) break;
  }
  return ctx;
}

void arq_context_release(ArqContext* ctx) {
  if (ctx == nullptr) return;
  // Set before any wake-up below, since a woken thread that found the flag still clear could go
  // back to waiting and its join would hang.
  ctx->stopping = true;
  ctx->run_count = 0;
  fennet::Env* env = ctx->env;

  // Wake a thread blocked in accept; every socket is closed only after the threads
  // that use it have ended.
  int listen_sock = ctx->listen_sock.load();
  if (listen_sock >= 0) env->Shutdown(listen_sock);
  // Readers and senders blocked on a connection wake up; the sockets close with their
  // records below.
  if (ctx->conns != nullptr) arq_stream_shutdown_all(ctx);
  // No lock is held across the joins: a thread that needs ctx->mutex on its way out could
  // otherwise never finish.
  fennet::plat::JoinThread(&ctx->stream_thread);
  if (ctx->workers != nullptr) {
    for (int32_t i = 0; i < ctx->workers->count; ++i) {
      fennet::plat::JoinThread(&static_cast<ArqWorker*>(ctx->workers->items[i])->thread);
    }
  }
  arq_conn_threads_join_all(&ctx->conn_threads);
  fennet::plat::JoinThread(&ctx->udp_thread);

  if (ctx->conns != nullptr) {
    // The ids are copied first because hashmap_remove_int edits the key list, which must not
    // change while it is being walked.
    std::vector<int32_t> ids;
    {
      std::lock_guard<std::mutex> lock(ctx->mutex);
      for (int32_t i = 0; i < ctx->conns->keys->count; ++i) {
        ids.push_back(static_cast<ArqMapKey*>(ctx->conns->keys->items[i])->int_key);
      }
      for (int32_t id : ids) {
        auto* conn = static_cast<ArqConnection*>(hashmap_find(ctx->conns, id));
        if (conn == nullptr) continue;
        conn->in_table = 0;
        conn->alive = 0;
        // The map must not free the value: the record is reference counted, and the unref below
        // gives up the table's reference. A record still referenced elsewhere outlives the table.
        hashmap_remove_int(ctx->conns, id, false);
        arq_conn_unref(conn);
      }
    }
    hashmap_free(ctx->conns, false, false);
  }
  if (ctx->udp_sock >= 0) env->Close(ctx->udp_sock);
  sepoll_destroy(ctx->poller);
  if (ctx->workers != nullptr) {
    for (int32_t i = 0; i < ctx->workers->count; ++i) {
      FreeWorker(static_cast<ArqWorker*>(ctx->workers->items[i]));
    }
    ptrvec_destroy(ctx->workers);
  }
  std::free(ctx->kcp_buf);
  delete ctx;
}
