// The connection exports: outgoing connections, sends and removal by the caller.
#include <arpa/inet.h>

#include "fennet.h"
#include "fennet/src/connection.h"
#include "fennet/src/context.h"
#include "fennet/src/control_format.h"
#include "fennet/src/kcp_transport.h"

namespace {

constexpr uint32_t kAcceptWaitMs = 3000;
constexpr uint32_t kAcceptPollMs = 20;

bool IsLibraryId(uint32_t id) { return id == ARQ_ID_LISTENER || id == ARQ_ID_UDP; }

void SetLocalFamily(ArqContext* ctx, uint8_t family) {
  std::lock_guard<std::mutex> lock(ctx->addr_mutex);
  ctx->local_addr.family = family;
}

int AddKcp(ArqContext* ctx, uint32_t id, ArqAddr addr, uint16_t port) {
  ArqConnection* conn = arq_conn_new(ctx, id, htonl(addr.address.ipv4), htons(port), 0,
                                     fennet::kNoSocket, 0);
  if (conn == nullptr) return -1;
  conn->framing = 1;
  conn->ws_framing = 1;
  if (int rc = conn->ops->connect(conn, addr, port); rc != 0) {
    arq_conn_unref(conn);
    return rc;
  }
  char hello[control_format::kHelloSize];
  control_format::PutHello(hello, ctx->settings.connect_token, id);
  conn->awaiting_accept = 1;
  conn->alive = 1;
  conn->last_active_ms = ctx->env->NowMs();

  arq_conn_ref(conn);  // ours, for the wait below
  ArqConnection* old;
  int sent = -1;
  bool stored;
  {
    std::lock_guard<std::mutex> lock(ctx->mutex);
    old = arq_conn_insert_locked(ctx, conn);
    stored = conn->in_table != 0;
    if (stored) {
      sent = conn->ops->send(conn, hello, sizeof hello, 1);
      conn->ops->update(conn);
    }
  }
  arq_conn_unref(old);
  if (!stored) {
    // Never stored: both references are ours.
    arq_conn_unref(conn);
    arq_conn_unref(conn);
    return -1;
  }
  if (sent < control_format::kHelloSize) {
    arq_conn_remove_if_current(ctx, conn, false);
    arq_conn_unref(conn);
    return -1;
  }
  arq_raise_event(ctx, conn, ArqLocalAddr);

  uint32_t start = ctx->env->NowMs();
  int result = 0;
  while (conn->awaiting_accept.load()) {
    ctx->env->SleepMs(kAcceptPollMs);
    if (!conn->alive.load()) {
      result = -1;
      break;
    }
    if (ctx->env->NowMs() - start > kAcceptWaitMs) {
      arq_conn_remove_if_current(ctx, conn, true);
      result = -2;
      break;
    }
  }
  if (result == 0 && !conn->alive.load()) result = -1;
  if (result == 0) arq_raise_event(ctx, conn, ArqConnSuccss);
  arq_conn_unref(conn);
  return result;
}

int Send(ArqContext* ctx, uint32_t id, const void* data, int len, int priority) {
  if (ctx == nullptr || len < 0) return -1;
  if (IsLibraryId(id)) return -2;
  ArqConnection* conn;
  {
    std::lock_guard<std::mutex> lock(ctx->mutex);
    conn = static_cast<ArqConnection*>(hashmap_find(ctx->conns, static_cast<int32_t>(id)));
    if (conn == nullptr) return -2;
    if (!conn->is_stream) {
      int taken = conn->ops->send(conn, data, len, priority);
      // Out at once rather than at the next update, up to 10 ms later.
      if (taken >= 0) kcp_tp_flush(conn);
      return taken;
    }
    arq_conn_ref(conn);
  }
  // A stream message is sent without the context mutex, under the record's own.
  int result;
  {
    std::lock_guard<std::mutex> lock(conn->mutex);
    result = conn->ops->send(conn, data, len, 0);
  }
  arq_conn_unref(conn);
  return result;
}

}  // namespace

extern "C" {

FENNET_API int arq_add_conn(ArqContext* ctx, uint32_t id, ArqAddr addr, uint16_t port,
                            int use_stream) {
  if (ctx == nullptr || IsLibraryId(id)) return -1;
  SetLocalFamily(ctx, addr.family);
  if (use_stream) return -1;  // the stream transport serves these
  return AddKcp(ctx, id, addr, port);
}

// Streams only: the KCP transport has no query upgrade.
FENNET_API int arq_add_conn_v3(ArqContext* ctx, uint32_t id, ArqAddr addr, uint16_t, int use_stream,
                               int, const char*) {
  if (ctx == nullptr || IsLibraryId(id) || !use_stream) return -1;
  SetLocalFamily(ctx, addr.family);
  return -1;  // the stream transport serves these
}

FENNET_API int arq_del_conn(ArqContext* ctx, uint32_t id) {
  if (ctx == nullptr || id == ARQ_ID_LISTENER) return -1;
  ArqConnection* removed = nullptr;
  {
    std::lock_guard<std::mutex> lock(ctx->mutex);
    auto* conn = static_cast<ArqConnection*>(hashmap_find(ctx->conns, static_cast<int32_t>(id)));
    if (conn == nullptr) return -1;
    if (!conn->is_stream && !conn->own_thread) {
      // Accepted from a hello (or the UDP pseudo record): removed with the close message.
      arq_conn_remove_locked(ctx, conn, true);
      removed = conn;
    } else if (!conn->is_stream) {
      conn->close_requested = 1;
      arq_conn_remove_locked(ctx, conn, false);
      removed = conn;
    } else {
      conn->close_requested = 1;
      if (!conn->own_thread && conn->sock >= 0 && ctx->poller != nullptr) {
        sepoll_ctl(ctx->poller, 1, conn->sock, nullptr);
      }
      conn->ops->close(conn);
    }
  }
  arq_conn_unref(removed);
  return 0;
}

FENNET_API int arq_send(ArqContext* ctx, uint32_t id, const void* data, int len) {
  return Send(ctx, id, data, len, 0);
}

FENNET_API int arq_send_priority(ArqContext* ctx, uint32_t id, const void* data, int len) {
  return Send(ctx, id, data, len, 1);
}

}  // extern "C"
