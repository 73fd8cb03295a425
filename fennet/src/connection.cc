#include "fennet/src/connection.h"

#include <arpa/inet.h>

#include <mutex>
#include <new>

#include "fennet/plat/stream_socket.h"
#include "fennet/src/context.h"
#include "fennet/src/control_format.h"
#include "fennet/src/kcp_transport.h"
#include "fennet/src/transports.h"

ArqConnection* arq_conn_new(ArqContext* ctx, uint32_t id, uint32_t addr, uint16_t port,
                            int use_stream, int sock, int polled) {
  auto* conn = new (std::nothrow) ArqConnection;
  if (conn == nullptr) return nullptr;
  conn->ctx = ctx;
  conn->id = id;
  {
    std::lock_guard<std::mutex> lock(ctx->addr_mutex);
    conn->peer.family = ctx->local_addr.family;
  }
  conn->peer.address.ipv4 = ntohl(addr);
  // The table chosen here decides which transport serves every later operation on the record.
  conn->ops = use_stream ? &kArqWsOps : &kArqIkcpOps;
  conn->is_stream = use_stream ? 1 : 0;
  conn->port = ntohs(port);
  conn->created_ms = ctx->env->NowMs();
  conn->last_active_ms = conn->created_ms;
  if (polled == 0) conn->own_thread = 1;
  // An accepted socket is already connected, so the create operation is skipped for it.
  if (use_stream && sock >= 0) {
    conn->sock = sock;
  } else if (conn->ops->create(conn) != 0) {
    // Deleted directly, not through arq_conn_free, so that the close operation does not run on a
    // transport whose create failed.
    delete conn;
    return nullptr;
  }
  // With no port given, the socket's own local port is used; if that cannot be read the port stays
  // 0.
  if (use_stream && conn->port == 0 && conn->sock >= 0) {
    fennet::Ipv4Endpoint local;
    if (ctx->env->LocalEndpoint(conn->sock, &local) == 0) conn->port = local.port;
  }
  return conn;
}

ArqHashMap* arq_conn_table_new() {
  ArqHashMap* map = hashmap_new();
  if (map != nullptr) {
    map->free_value = [](void* value) { arq_conn_unref(static_cast<ArqConnection*>(value)); };
  }
  return map;
}

// Relaxed order is enough, since the caller already holds a reference or the mutex that keeps the
// record alive.
void arq_conn_ref(ArqConnection* conn) { conn->refs.fetch_add(1, std::memory_order_relaxed); }

void arq_conn_unref(ArqConnection* conn) {
  // Acquire and release order make the other threads' last writes visible to the one that frees
  // the record.
  if (conn != nullptr && conn->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    arq_conn_free(conn);
  }
}

ArqConnection* arq_conn_find_ref_locked(ArqContext* ctx, uint32_t id) {
  // The table's keys are signed, so the id is cast in the same way at each use: 0xFFFFFFFF becomes
  // key -1.
  auto* conn = static_cast<ArqConnection*>(hashmap_find(ctx->conns, static_cast<int32_t>(id)));
  // Taken while the mutex is still held; after it another thread could remove and free the record
  // first.
  if (conn != nullptr) arq_conn_ref(conn);
  return conn;
}

ArqConnection* arq_conn_find_ref(ArqContext* ctx, uint32_t id) {
  std::lock_guard<std::mutex> lock(ctx->mutex);
  return arq_conn_find_ref_locked(ctx, id);
}

ArqConnection* arq_conn_insert_locked(ArqContext* ctx, ArqConnection* conn) {
  auto* old = static_cast<ArqConnection*>(hashmap_find(ctx->conns, static_cast<int32_t>(conn->id)));
  // Removed before the put, so the put does not replace a value and drop its reference; that
  // reference goes to the caller instead.
  if (old != nullptr) arq_conn_remove_locked(ctx, old, true);
  // The return value is the older record in either case, so in_table, still 0 after a failed put,
  // is what shows the failure.
  if (hashmap_put_int(ctx->conns, static_cast<int32_t>(conn->id), conn) != 0) {
    // Out of memory: the caller still owns conn and sees it out of the table.
    return old;
  }
  conn->in_table = 1;
  return old;
}

void arq_conn_remove_locked(ArqContext* ctx, ArqConnection* conn, bool send_close) {
  conn->alive = 0;
  conn->in_table = 0;
  if (conn->is_stream && !conn->own_thread && conn->sock >= 0 && ctx->poller != nullptr) {
    sepoll_ctl(ctx->poller, 1, conn->sock, nullptr);
  }
  KcpControlBlock* block = conn->is_stream ? nullptr : kcp_tp_engine(conn);
  // A record that never answered its hello says nothing: its source may be forged.
  bool answered = !conn->incoming || conn->accept_sent;
  if (block != nullptr && send_close && answered && (ctx->mode & ARQ_MODE_LISTEN) == 0 &&
      block->updated) {
    char close[control_format::kCloseSize];
    control_format::PutToken(close, ctx->settings.close_token);
    conn->ops->send(conn, close, sizeof close, 0);
    kcp_flush(block);
  }
  arq_kcp_forget_locked(ctx, conn);
  if (!conn->is_stream) {
    ctx->kcp_released_any = true;
    ctx->kcp_last_release_ms = ctx->env->NowMs();
  }
  if (conn->is_stream) {
    // The thread still reading it closes the socket with the last reference; closing it
    // now could hand its number to a new socket under that thread's feet.
    if (conn->sock >= 0) fennet::plat::ShutdownStream(conn->sock);
  } else {
    conn->ops->close(conn);
  }
  hashmap_remove_int(ctx->conns, static_cast<int32_t>(conn->id), false);
}

bool arq_conn_remove_if_current(ArqContext* ctx, ArqConnection* conn, bool send_close) {
  bool removed = false;
  {
    std::lock_guard<std::mutex> lock(ctx->mutex);
    // Two threads may both decide to remove the record; the one that comes second finds in_table
    // cleared and must not drop the table's reference again.
    if (conn->in_table) {
      arq_conn_remove_locked(ctx, conn, send_close);
      removed = true;
    }
  }
  // Done after unlocking, so a final close and delete do not hold up other users of the context.
  if (removed) arq_conn_unref(conn);
  return removed;
}

int arq_conn_delete(ArqContext* ctx, uint32_t id) {
  if (ctx == nullptr || id == ARQ_ID_LISTENER) return -1;
  ArqConnection* conn;
  {
    std::lock_guard<std::mutex> lock(ctx->mutex);
    conn = static_cast<ArqConnection*>(hashmap_find(ctx->conns, static_cast<int32_t>(id)));
    if (conn == nullptr) return -1;
    arq_conn_remove_locked(ctx, conn, true);
  }
  arq_conn_unref(conn);
  return 0;
}

void arq_conn_free(ArqConnection* conn) {
  if (conn == nullptr) return;
  // Lowered when the record is freed, not when it leaves the table, so streams still held by a
  // thread keep counting.
  if (conn->counted_incoming_stream && conn->ctx != nullptr) conn->ctx->incoming_streams.fetch_sub(1);
  if (conn->ops != nullptr && conn->ops->close != nullptr) conn->ops->close(conn);
  if (conn->is_stream && conn->sock >= 0 && conn->ctx != nullptr) {
    // By now no thread uses the socket, so its number can be given back for reuse.
    conn->ctx->env->Shutdown(conn->sock);
    conn->ctx->env->Close(conn->sock);
    conn->sock = fennet::kNoSocket;
  }
  delete conn;
}
