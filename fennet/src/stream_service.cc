// The stream service thread: the listener, then the poller loop (polled) or the
// accepts (one thread per connection).
#include <arpa/inet.h>

#include "fennet/plat/stream_socket.h"
#include "fennet/src/stream_service.h"

namespace {

// The listener record under id -1, listening; false when it cannot be made.
bool StartListener(ArqContext* ctx, bool polled) {
  uint16_t port;
  {
    std::lock_guard<std::mutex> lock(ctx->addr_mutex);
    port = ctx->tcp_port;
  }
  ArqConnection* listener = arq_conn_new(ctx, ARQ_ID_LISTENER, 0, htons(port), 1, fennet::kNoSocket, polled ? 1 : 0);
  if (listener == nullptr) return false;
  listener->role = ctx->mode & ARQ_MODE_LISTEN;
  if (listener->ops->listen(listener) != 0) {
    arq_conn_unref(listener);
    return false;
  }
  // Accepts never block: they follow a readiness report or a timed wait.
  fennet::plat::SetStreamNonBlocking(listener->sock);
  ctx->listen_sock = listener->sock;
  if (polled && ctx->poller != nullptr) {
    listener->poll_key = ArqPollKey{listener->sock, ARQ_ID_LISTENER};
    ArqPollEvent event{kArqPollIn, arq_poll_data(listener->sock, ARQ_ID_LISTENER)};
    sepoll_ctl(ctx->poller, kArqPollAdd, listener->sock, &event);
  }
  ArqConnection* old;
  arq_conn_ref(listener);  // ours, for the event
  {
    std::lock_guard<std::mutex> lock(ctx->mutex);
    old = arq_conn_insert_locked(ctx, listener);
  }
  arq_conn_unref(old);
  arq_raise_event(ctx, listener, ArqLocalAddr);
  arq_conn_unref(listener);
  return true;
}

void PollOnce(ArqContext* ctx, ArqPollEvent* events) {
  int n = sepoll_wait(ctx->poller, events, kArqPollMax, 10);
  if (n == -1) ctx->env->SleepMs(10);
  for (int i = 0; i < n; ++i) {
    int32_t sock = arq_poll_data_sock(events[i].data);
    uint32_t id = arq_poll_data_id(events[i].data);
    // Disarmed until its job is done, so the poller does not report it again meanwhile.
    ArqPollEvent disarmed{0, events[i].data};
    if (sepoll_ctl(ctx->poller, kArqPollMod, sock, &disarmed) != 0) continue;
    if (ctx->workers == nullptr || ctx->workers->count == 0) continue;
    arq_hand_over(ctx, id == ARQ_ID_LISTENER ? kArqJobAccept : kArqJobRead, id, sock);
  }
}

}  // namespace

void* arq_stream_thread(void* arg) {
  auto* ctx = static_cast<ArqContext*>(arg);
  bool polled = (ctx->mode & ARQ_MODE_THREAD_PER_CONN) == 0;
  if (polled) {
    ctx->poller = sepoll_create(kArqPollMax, ctx->env);
    if (ctx->poller != nullptr) sepoll_enable_wake(ctx->poller);
  }
  if ((ctx->mode & ARQ_MODE_LISTEN) != 0 && !StartListener(ctx, polled)) return nullptr;
  ctx->run_count.fetch_add(1);
  ArqPollEvent events[kArqPollMax];
  while (!ctx->stopping.load()) {
    arq_conn_threads_reap(&ctx->conn_threads);
    int listen_sock = ctx->listen_sock.load();
    if (polled && ctx->poller != nullptr) {
      PollOnce(ctx, events);
    } else if (!polled && listen_sock >= 0) {
      // A timed wait first: a release never depends on waking a blocked accept.
      int r = fennet::plat::WaitStream(listen_sock, false, kArqAcceptWaitMs);
      if (r > 0) {
        arq_accept_streams(ctx);
      } else if (r < 0) {
        ctx->env->SleepMs(10);
      }
    } else {
      ctx->env->SleepMs(10);
    }
  }
  return nullptr;
}

void arq_stream_shutdown_all(ArqContext* ctx) {
  std::lock_guard<std::mutex> lock(ctx->mutex);
  for (int32_t i = 0; i < ctx->conns->keys->count; ++i) {
    int32_t id = static_cast<ArqMapKey*>(ctx->conns->keys->items[i])->int_key;
    auto* conn = static_cast<ArqConnection*>(hashmap_find(ctx->conns, id));
    if (conn != nullptr && conn->is_stream && conn->sock >= 0 && conn->id != ARQ_ID_LISTENER) {
      fennet::plat::ShutdownStream(conn->sock);
    }
  }
}
