// Accepting stream connections on the listening socket.
#include <arpa/inet.h>

#include "fennet/plat/stream_socket.h"
#include "fennet/src/sock_io.h"
#include "fennet/src/stream_service.h"
#include "fennet/src/ws_transport.h"

namespace {

constexpr int kSocketTimeoutSeconds = 10;

// Polled, on a thread of its own: the handshake, then the socket is armed in the
// poller. The handshake's deadline bounds how long it holds its place there.
void HandshakePolled(void* arg) {
  auto* conn = static_cast<ArqConnection*>(arg);
  ArqContext* ctx = conn->ctx;
  int32_t sock = conn->sock;
  if (arq_server_handshake(conn) != kArqHandshakeOk) {
    sepoll_ctl(ctx->poller, kArqPollDel, sock, nullptr);
    arq_conn_unref(conn);
    return;
  }
  if (!ctx->stopping.load()) arq_raise_event(ctx, conn, ArqConnSuccss);
  // Bytes that came behind the hello are read by a job; else the poller waits for more.
  if (ws_has_kept_bytes(conn)) {
    arq_hand_over(ctx, kArqJobRead, conn->id, sock);
  } else {
    std::lock_guard<std::mutex> lock(ctx->mutex);
    if (conn->in_table) arq_rearm(ctx, sock, conn->id);
  }
  arq_conn_unref(conn);
}

// Polled: the socket goes into the poller, disarmed, before the handshake, so that one
// the poller cannot take is refused before any work; the handshake runs beside the
// others, so a silent or slow peer holds up no one else's.
void ServePolled(ArqContext* ctx, ArqConnection* conn) {
  int32_t sock = conn->sock;
  ArqPollEvent disarmed{0, arq_poll_data(sock, 0)};
  if (ctx->poller == nullptr || sepoll_ctl(ctx->poller, kArqPollAdd, sock, &disarmed) != 0) {
    arq_conn_unref(conn);
    return;
  }
  // The thread takes our reference.
  if (arq_conn_threads_start(&ctx->conn_threads, HandshakePolled, conn, kArqConnThreadStack) != 0) {
    sepoll_ctl(ctx->poller, kArqPollDel, sock, nullptr);
    arq_conn_unref(conn);
  }
}

}  // namespace

void arq_accept_streams(ArqContext* ctx) {
  bool polled = (ctx->mode & ARQ_MODE_THREAD_PER_CONN) == 0;
  int listen_sock = ctx->listen_sock.load();
  if (listen_sock < 0) return;
  while (!ctx->stopping.load()) {
    uint32_t addr = 0;
    uint16_t port = 0;
    int sock = fennet::plat::AcceptStream(listen_sock, &addr, &port);
    if (sock < 0) {
      if (fennet::plat::IsOutOfDescriptors(sock)) {
        // The pending connection stays queued; accepting again at once would spin.
        ctx->env->SleepMs(kArqAcceptBackoffMs);
        return;
      }
      fennet::plat::StreamError kind = fennet::plat::ClassifyStreamError(sock);
      if (kind == fennet::plat::StreamError::kInterrupted || kind == fennet::plat::StreamError::kReset) continue;
      return;  // none pending, or the listener is gone
    }
    if (ctx->incoming_streams.load() >= ctx->settings.max_stream_conns) {
      fennet::plat::CloseStream(sock);
      continue;
    }
    sock_set_sndtimeo(sock, kSocketTimeoutSeconds);
    sock_set_rcvtimeo(sock, kSocketTimeoutSeconds);
    ArqConnection* conn = arq_conn_new(ctx, 0, htonl(addr), htons(port), 1, sock, polled ? 1 : 0);
    if (conn == nullptr) {
      fennet::plat::CloseStream(sock);
      continue;
    }
    conn->role = ctx->mode;
    conn->ws_framing = 0;
    conn->counted_incoming_stream = 1;
    ctx->incoming_streams.fetch_add(1);
    if (polled) {
      ServePolled(ctx, conn);
    } else {
      // Without a thread nobody would read it: then this unref closes it.
      arq_start_conn_thread(conn);
      arq_conn_unref(conn);
    }
  }
}
