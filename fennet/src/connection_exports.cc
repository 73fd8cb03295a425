// The connection exports: outgoing connections, sends and removal by the caller.
#include <arpa/inet.h>

#include "fennet.h"
#include "fennet/src/connection.h"
#include "fennet/src/context.h"
#include "fennet/src/control_format.h"
#include "fennet/src/kcp_transport.h"
#include "fennet/src/stream_service.h"
#include "fennet/src/ws_format.h"
#include "fennet/src/ws_transport.h"
#include "fennet/plat/stream_socket.h"

namespace {

constexpr uint32_t kAcceptWaitMs = 3000;
constexpr uint32_t kAcceptPollMs = 20;

bool IsLibraryId(uint32_t id) { return id == ARQ_ID_LISTENER || id == ARQ_ID_UDP; }

void SetLocalFamily(ArqContext* ctx, uint8_t family) {
  std::lock_guard<std::mutex> lock(ctx->addr_mutex);
  ctx->local_addr.family = family;
}

// Waits until the clock has passed the last removal of a KCP record (at most a
// millisecond), so that every stamp a new record puts on its segments is later than
// any an earlier conversation of the id used (kcp_conversation.h).
void StampAfterLastRelease(ArqContext* ctx) {
  for (;;) {
    bool any;
    uint32_t last;
    {
      std::lock_guard<std::mutex> lock(ctx->mutex);
      any = ctx->kcp_released_any;
      last = ctx->kcp_last_release_ms;
    }
    if (!any || static_cast<int32_t>(ctx->env->NowMs() - last) > 0) return;
    ctx->env->SleepMs(1);
  }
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
  {
    std::lock_guard<std::mutex> lock(ctx->mutex);
    old = static_cast<ArqConnection*>(hashmap_find(ctx->conns, static_cast<int32_t>(id)));
    if (old != nullptr) arq_conn_remove_locked(ctx, old, true);
  }
  arq_conn_unref(old);
  StampAfterLastRelease(ctx);
  int sent = -1;
  bool stored;
  {
    std::lock_guard<std::mutex> lock(ctx->mutex);
    old = arq_conn_insert_locked(ctx, conn);
    stored = conn->in_table != 0;
    if (stored) {
      conn->first_ts = ctx->env->NowMs();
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

ArqConnection* NewStream(ArqContext* ctx, uint32_t id, ArqAddr addr, uint16_t port, int framing) {
  ArqConnection* conn = arq_conn_new(ctx, id, htonl(addr.address.ipv4), htons(port), 1, fennet::kNoSocket, 0);
  if (conn == nullptr) return nullptr;
  // The whole address, IPv6 included, as the connect read it.
  conn->peer.address = addr.address;
  conn->framing = framing;
  conn->ws_framing = 1;
  return conn;
}

// The record goes into the table with its own thread, which reads only once event 1
// has been raised. 0, or -1 (the record freed).
int OpenStream(ArqContext* ctx, ArqConnection* conn) {
  if (arq_start_conn_thread(conn) != 0) {
    arq_conn_unref(conn);
    return -1;
  }
  conn->last_active_ms = ctx->env->NowMs();
  ArqConnection* old;
  bool stored;
  arq_conn_ref(conn);  // ours, for the event
  {
    std::lock_guard<std::mutex> lock(ctx->mutex);
    old = arq_conn_insert_locked(ctx, conn);
    stored = conn->in_table != 0;  // under the mutex: a delete may take it out at once
  }
  arq_conn_unref(old);
  if (!stored) {
    // Out of memory: the table never took its reference; the thread ends on its own.
    conn->close_requested = 1;
    arq_conn_unref(conn);
    arq_conn_unref(conn);
    return -1;
  }
  arq_raise_event(ctx, conn, ArqConnSuccss);
  conn->may_read = 1;
  arq_conn_unref(conn);
  return 0;
}

int AddStream(ArqContext* ctx, uint32_t id, ArqAddr addr, uint16_t port) {
  ArqConnection* conn = NewStream(ctx, id, addr, port, 1);
  if (conn == nullptr) return -1;
  if (int rc = conn->ops->connect(conn, addr, port); rc != 0) {
    arq_conn_unref(conn);
    return rc;
  }
  char hello[control_format::kHelloSize];
  control_format::PutHello(hello, ctx->settings.connect_token, id);
  conn->awaiting_accept = 1;
  conn->alive = 1;
  if (conn->ops->send(conn, hello, sizeof hello, 1) < control_format::kHelloSize) {
    arq_conn_unref(conn);
    return -1;
  }
  arq_raise_event(ctx, conn, ArqLocalAddr);
  char accept[control_format::kAcceptSize];
  if (conn->ops->recv(conn, accept, sizeof accept, 0, 0, 0) != control_format::kAcceptSize ||
      !control_format::IsTokenMessage(accept, sizeof accept, ctx->settings.accept_token)) {
    arq_conn_unref(conn);
    return -1;
  }
  conn->awaiting_accept = 0;
  return OpenStream(ctx, conn);
}

int AddStreamQuery(ArqContext* ctx, uint32_t id, ArqAddr addr, uint16_t port, int timeout, const char* extra) {
  ArqConnection* conn = NewStream(ctx, id, addr, port, 2);
  if (conn == nullptr) return -1;
  if (timeout == 0) timeout = 60;
  if (int rc = conn->ops->connect_query(conn, addr, port, timeout, extra); rc != 0) {
    arq_conn_unref(conn);
    return rc;
  }
  conn->alive = 1;
  arq_raise_event(ctx, conn, ArqLocalAddr);
  return OpenStream(ctx, conn);
}

// A stream message: framing 1 puts the 8-byte header before it, a frame of its own as
// its own send would make it, both leaving in one gathered send. REQUIRES: the record's
// mutex held.
int SendStreamMessage(ArqConnection* conn, const void* data, int len) {
  if (conn->framing == 1) {
    uint8_t header[ws_format::kMessageHeaderSize];
    ws_format::PutMessageHeader(header, static_cast<uint32_t>(len));
    return ws_send_with_header(conn, header, sizeof header, data, len);
  }
  return conn->ops->send(conn, data, len, 0);
}

int Send(ArqContext* ctx, uint32_t id, const void* data, int len, int priority) {
  if (ctx == nullptr || len < 0) return -1;
  if (IsLibraryId(id)) return -2;
  ArqConnection* conn;
  {
    KcpOutputBatch out(ctx);  // what the flush sends leaves after the mutex is released
    std::lock_guard<std::mutex> lock(ctx->mutex);
    conn = static_cast<ArqConnection*>(hashmap_find(ctx->conns, static_cast<int32_t>(id)));
    if (conn == nullptr) return -2;
    if (!conn->is_stream) {
      int taken = conn->ops->send(conn, data, len, priority);
      if (taken >= 0) kcp_tp_flush_after_send(conn);
      return taken;
    }
    arq_conn_ref(conn);
  }
  // A stream message is sent without the context mutex, under the record's own.
  int result;
  {
    std::lock_guard<std::mutex> lock(conn->mutex);
    result = SendStreamMessage(conn, data, len);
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
  if (use_stream) return AddStream(ctx, id, addr, port);
  return AddKcp(ctx, id, addr, port);
}

// Streams only: the KCP transport has no query upgrade.
FENNET_API int arq_add_conn_v3(ArqContext* ctx, uint32_t id, ArqAddr addr, uint16_t port, int use_stream,
                               int timeout, const char* extra) {
  if (ctx == nullptr || IsLibraryId(id) || !use_stream) return -1;
  SetLocalFamily(ctx, addr.family);
  return AddStreamQuery(ctx, id, addr, port, timeout, extra);
}

FENNET_API int arq_del_conn(ArqContext* ctx, uint32_t id) {
  // The listener and the UDP pseudo record are the library's own.
  if (ctx == nullptr || IsLibraryId(id)) return -1;
  ArqConnection* removed = nullptr;
  {
    std::lock_guard<std::mutex> lock(ctx->mutex);
    auto* conn = static_cast<ArqConnection*>(hashmap_find(ctx->conns, static_cast<int32_t>(id)));
    if (conn == nullptr) return -1;
    if (!conn->is_stream && !conn->own_thread) {
      // Accepted from a hello: removed with the close message.
      arq_conn_remove_locked(ctx, conn, true);
      removed = conn;
    } else if (!conn->is_stream) {
      conn->close_requested = 1;
      arq_conn_remove_locked(ctx, conn, false);
      removed = conn;
    } else {
      // Its reader sees the shut socket, removes the record and raises event 2; the
      // socket closes with the record's last reference.
      conn->close_requested = 1;
      if (conn->sock >= 0) fennet::plat::ShutdownStream(conn->sock);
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
