// The server side of an accepted stream connection: the upgrade request or the raw
// hello, the 101 reply, the hello exchange and the tabling of the record.
#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <new>

#include "fennet/plat/stream_socket.h"
#include "fennet/src/clock.h"
#include "fennet/src/control_format.h"
#include "fennet/src/sock_io.h"
#include "fennet/src/stream_service.h"
#include "fennet/src/ws_format.h"
#include "fennet/src/ws_server_request.h"
#include "fennet/src/ws_transport.h"
#include "fennet/src/ws_upgrade.h"

namespace {

constexpr int kBufferSize = 5120;

using fennet::plat::StreamError;

// Receives until the bytes are an upgrade head or a raw hello. Their scan, or kRefused
// for a failed receive, the deadline or the release.
fennet::RequestScan ReceiveRequest(ArqConnection* conn, char* buf, int* have, uint32_t start) {
  ArqContext* ctx = conn->ctx;
  for (;;) {
    int32_t left = static_cast<int32_t>(kSockDeadlineMs) - static_cast<int32_t>(arq_clock_ms() - start);
    if (left < 0 || ctx->stopping.load()) break;
    // The last byte stays free, as for a terminating zero.
    int n = fennet::plat::RecvStream(conn->sock, buf + *have, static_cast<size_t>(kBufferSize - 1 - *have), true);
    if (n == 0) break;
    if (n < 0) {
      StreamError kind = fennet::plat::ClassifyStreamError(n);
      if (kind != StreamError::kWouldBlock && kind != StreamError::kInterrupted) break;
      fennet::plat::WaitStream(conn->sock, false, left < 100 ? left : 100);
      continue;
    }
    *have += n;
    fennet::RequestScan scan = fennet::ScanRequestBytes(buf, static_cast<size_t>(*have));
    if (scan.kind != fennet::RequestKind::kNeedMore) return scan;
    if (*have >= kBufferSize - 1) break;
  }
  return {fennet::RequestKind::kRefused, 0};
}

// An id that a live connection holds may be taken over only from that connection's
// peer address. REQUIRES: context mutex held.
bool MayTakeId(ArqContext* ctx, const ArqConnection* conn, uint32_t id) {
  auto* old = static_cast<ArqConnection*>(hashmap_find(ctx->conns, static_cast<int32_t>(id)));
  return old == nullptr || old->peer.address.ipv4 == conn->peer.address.ipv4;
}

bool MayTakeId(ArqContext* ctx, const ArqConnection* conn) {
  std::lock_guard<std::mutex> lock(ctx->mutex);
  return MayTakeId(ctx, conn, conn->id);
}

// The 101 reply; bytes after the head go to the connection's reader.
int Upgrade(ArqConnection* conn, char* buf, int have, size_t head_len, uint32_t* id, int* framing) {
  if (fennet::ReadQueryIdentity(buf, head_len, id, framing) != 0) return kArqHandshakeRefused;
  if (*framing == 2) {
    // The id is known already: refused before the reply, as a hello would be.
    conn->id = *id;
    if (fennet::IsReservedId(*id) || !MayTakeId(conn->ctx, conn)) return kArqHandshakeRefused;
  }
  WsHandshake hs;
  int parsed = ws_parse_upgrade(buf, head_len, &hs);
  std::unique_ptr<char[]> reply(new (std::nothrow) char[kBufferSize]);
  int reply_len = 0;
  bool built = parsed == kWsStateAccepted && reply != nullptr &&
               ws_build_accept_reply(&hs, reply.get(), kBufferSize, &reply_len) == 0;
  ws_handshake_free(&hs);
  if (!built) return kArqHandshakeRefused;
  ws_keep_received(conn, buf + head_len, have - static_cast<int>(head_len));
  if (sock_send_all(conn->sock, reply.get(), reply_len) != 0) return kArqHandshakeReply;
  conn->ws_framing = 1;
  return kArqHandshakeOk;
}

// Puts the record into the table under its id, the older holder of the id removed.
bool Table(ArqContext* ctx, ArqConnection* conn) {
  ArqConnection* old = nullptr;
  bool stored = false;
  arq_conn_ref(conn);  // the table's
  {
    std::lock_guard<std::mutex> lock(ctx->mutex);
    if (MayTakeId(ctx, conn, conn->id)) {
      old = arq_conn_insert_locked(ctx, conn);
      stored = conn->in_table != 0;
    }
  }
  arq_conn_unref(old);
  if (!stored) arq_conn_unref(conn);
  return stored;
}

}  // namespace

int arq_server_handshake(ArqConnection* conn) {
  ArqContext* ctx = conn->ctx;
  uint32_t start = arq_clock_ms();
  std::unique_ptr<char[]> buf(new (std::nothrow) char[kBufferSize]);
  if (buf == nullptr) return kArqHandshakeRecv;
  std::memset(buf.get(), 0, kBufferSize);
  conn->framing = 1;
  conn->ws_framing = 0;

  int have = 0;
  fennet::RequestScan scan = ReceiveRequest(conn, buf.get(), &have, start);
  if (scan.kind == fennet::RequestKind::kRefused) return kArqHandshakeRecv;
  bool websocket = scan.kind == fennet::RequestKind::kUpgrade;
  uint32_t id = 0;
  int framing = 1;
  if (websocket) {
    int rc = Upgrade(conn, buf.get(), have, scan.head_len, &id, &framing);
    if (rc != kArqHandshakeOk) return rc;
  }
  conn->framing = framing;

  if (framing == 1) {
    char hello[control_format::kHelloSize];
    if (websocket) {
      // Header and payload come from the joined frame payloads, within what is left of
      // the handshake's time.
      ws_share_deadline(conn, start, kSockDeadlineMs);
      int r = ws_recv(conn, hello, sizeof hello, 0, 0, 0);
      ws_share_deadline(conn, 0, 0);
      if (r != static_cast<int>(sizeof hello)) return kArqHandshakeHello;
    } else {
      std::memcpy(hello, buf.get(), sizeof hello);
    }
    if (!control_format::GetHello(hello, sizeof hello, ctx->settings.connect_token, &id)) {
      return kArqHandshakeToken;
    }
  }
  if (fennet::IsReservedId(id)) return kArqHandshakeRecv;
  conn->id = id;
  // Refused before the accept goes out, so the peer is never told it was taken.
  if (!MayTakeId(ctx, conn)) return kArqHandshakeRecv;
  if (framing == 1) {
    char accept[control_format::kAcceptSize];
    control_format::PutToken(accept, ctx->settings.accept_token);
    // Websocket: one frame, 82 10 and the token; raw: the token alone.
    if (ws_send(conn, accept, sizeof accept, 0) != static_cast<int>(sizeof accept)) {
      return kArqHandshakeAccept;
    }
  }

  conn->role = ctx->mode;
  conn->last_active_ms = ctx->env->NowMs();
  bool polled = !conn->own_thread;
  if (polled) {
    arq_set_nonblocking(conn->sock);
    conn->poll_key = ArqPollKey{conn->sock, id};
    ArqPollEvent disarmed{0, arq_poll_data(conn->sock, id)};
    sepoll_ctl(ctx->poller, kArqPollMod, conn->sock, &disarmed);
  }
  if (!Table(ctx, conn)) return kArqHandshakeRecv;
  return kArqHandshakeOk;
}
