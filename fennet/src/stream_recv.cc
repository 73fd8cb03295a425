// The receive side of stream connections: a connection's own thread with its blocking
// loop, and the ready-read step that a worker runs for a polled connection.
#include <cstring>
#include <memory>
#include <new>

#include "fennet/src/coding.h"
#include "fennet/src/sock_io.h"
#include "fennet/src/stream_service.h"
#include "fennet/src/ws_format.h"
#include "fennet/src/ws_transport.h"

namespace {

constexpr int kSocketTimeoutSeconds = 10;

ArqConnInfo InfoOf(const ArqConnection* conn, uint8_t family) {
  ArqConnInfo info;
  std::memset(&info, 0, sizeof info);
  info.id = conn->id;
  info.kind = ARQ_KIND_STREAM;
  info.addr = conn->peer;
  info.addr.family = family;
  info.port = conn->port;
  return info;
}

// One message by the connection's framing into buf: its length, or a negative code
// (-1004 only when nonblocking and nothing was waiting).
int ReadMessage(ArqConnection* conn, char* buf, int cap, bool nonblocking) {
  int nb = nonblocking ? 1 : 0;
  if (conn->framing == 2) return ws_recv(conn, buf, 0, cap, 0, nb);
  uint8_t header[ws_format::kMessageHeaderSize];
  int r = ws_recv(conn, header, sizeof header, 0, 0, nb);
  if (r < 0) return r;
  if (coding::Get32LE(header) != ws_format::kMessageMagic) return ws_format::kErrProtocol;
  uint32_t len = coding::Get32LE(header + 4);
  if (len > static_cast<uint32_t>(cap)) return ws_format::kErrFrameTooLarge;
  if (len > 0 && (r = ws_recv(conn, buf, static_cast<int>(len), 0, 0, 0)) < 0) return r;
  return static_cast<int>(len);
}

void Deliver(ArqContext* ctx, const char* buf, int len, const ArqConnInfo& info) {
  if (ctx->recv_cb != nullptr) ctx->recv_cb(buf, len, &info, ctx->user);
}

// The connection is over: its record goes, unless a newer one holds the id by now
// (that one is not ours to remove), and event 2 follows.
void End(ArqConnection* conn, const ArqConnInfo& info) {
  ArqContext* ctx = conn->ctx;
  bool removed = arq_conn_remove_if_current(ctx, conn, false);
  if (removed && !ctx->stopping.load() && ctx->event_cb != nullptr) ctx->event_cb(ArqConnClose, &info, ctx->user);
}

bool Idle(ArqContext* ctx, uint32_t now, uint32_t since) {
  return static_cast<int32_t>(now - since) > ctx->conn_timeout_ms.load();
}

}  // namespace

int arq_start_conn_thread(ArqConnection* conn) {
  arq_conn_ref(conn);  // the thread's
  int rc = arq_conn_threads_start(&conn->ctx->conn_threads, arq_conn_thread, conn, kArqConnThreadStack);
  if (rc != 0) arq_conn_unref(conn);
  return rc;
}

void arq_conn_thread(void* arg) {
  auto* conn = static_cast<ArqConnection*>(arg);
  ArqContext* ctx = conn->ctx;
  if (conn->role != 0) {
    if (arq_server_handshake(conn) != kArqHandshakeOk) {
      arq_conn_unref(conn);
      return;
    }
    if (!ctx->stopping.load()) arq_raise_event(ctx, conn, ArqConnSuccss);
  } else {
    // No message before the caller has seen event 1.
    while (!conn->may_read.load() && !conn->close_requested.load() && !ctx->stopping.load()) {
      ctx->env->SleepMs(1);
    }
  }
  arq_stream_recv_loop(conn);
  arq_conn_unref(conn);
}

void arq_stream_recv_loop(ArqConnection* conn) {
  ArqContext* ctx = conn->ctx;
  const ArqConnInfo info = InfoOf(conn, conn->peer.family);
  const int cap = ws_message_capacity(conn);
  std::unique_ptr<char[]> buf(new (std::nothrow) char[static_cast<size_t>(cap)]);
  if (buf != nullptr && conn->sock >= 0) {
    sock_set_sndtimeo(conn->sock, kSocketTimeoutSeconds);
    sock_set_rcvtimeo(conn->sock, kSocketTimeoutSeconds);
  }
  while (buf != nullptr && !conn->close_requested.load() && !ctx->stopping.load() && conn->sock >= 0) {
    int ready = conn->ops->readable(conn);
    uint32_t now = ctx->env->NowMs();
    if (Idle(ctx, now, conn->last_active_ms.load())) break;
    if (ready == -2) continue;
    if (ready != 0 || conn->close_requested.load()) break;
    int n = ReadMessage(conn, buf.get(), cap, false);
    if (n < 0) break;
    conn->last_active_ms = ctx->env->NowMs();
    Deliver(ctx, buf.get(), n, info);
    // Reading and the callback together took longer than the idle time-out.
    if (Idle(ctx, ctx->env->NowMs(), now)) break;
  }
  buf.reset();
  End(conn, info);
}

bool arq_stream_recv_ready(ArqConnection* conn, char* buf, int cap) {
  ArqContext* ctx = conn->ctx;
  const ArqConnInfo info = InfoOf(conn, ARQ_FAMILY_IPV4);
  while (!conn->close_requested.load() && !ctx->stopping.load()) {
    int n = ReadMessage(conn, buf, cap, true);
    if (n == ARQ_ERR_SOCK_WOULDBLOCK) return true;
    if (n < 0) break;
    conn->last_active_ms = ctx->env->NowMs();
    Deliver(ctx, buf, n, info);
  }
  End(conn, info);
  return false;
}
