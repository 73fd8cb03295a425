// The UDP service thread: the shared socket and every KCP connection of the context.
#include "fennet/src/udp_service.h"

#include <arpa/inet.h>

#include <climits>
#include <cstring>

#include "fennet/src/connection.h"
#include "fennet/src/context.h"
#include "fennet/src/control_format.h"
#include "fennet/src/kcp_admission.h"
#include "fennet/src/kcp_conversation.h"
#include "fennet/src/kcp_format.h"
#include "fennet/src/kcp_transport.h"

namespace {

// An incoming record whose hello is never read goes after this long.
constexpr uint32_t kHandshakeMs = 3000;
// Datagrams read at once, and between two flushes of the engines they fed: room for
// several coalesced receives, so that a burst leaves the socket's buffer quickly.
constexpr int kRecvBatch = 256;
// Acks that fill one datagram, and how long fewer may wait.
constexpr int kAcksPerDatagram = kKcpMtu / kcp_format::kHeaderSize;
constexpr uint32_t kAckDelayMs = 1;

ArqConnInfo InfoOf(const ArqConnection* conn) {
  ArqConnInfo info;
  std::memset(&info, 0, sizeof info);
  info.id = conn->id;
  info.kind = conn->is_stream ? ARQ_KIND_STREAM : ARQ_KIND_KCP;
  info.addr = conn->peer;
  info.addr.family = ARQ_FAMILY_IPV4;
  info.port = conn->port;
  return info;
}

void Raise(ArqContext* ctx, int code, const ArqConnInfo& info) {
  if (ctx->event_cb != nullptr) ctx->event_cb(code, &info, ctx->user);
}

void Deliver(ArqContext* ctx, const char* data, int len, const ArqConnInfo& info) {
  if (ctx->recv_cb != nullptr) ctx->recv_cb(data, len, &info, ctx->user);
}

bool FromPeer(const ArqConnection* conn, fennet::Ipv4Endpoint from) {
  return conn->peer.address.ipv4 == from.addr && conn->port == from.port;
}

// REQUIRES: context mutex held.
void Feed(ArqContext* ctx, ArqConnection* conn, const char* data, int len) {
  KcpControlBlock* block = kcp_tp_engine(conn);
  if (block == nullptr || !arq_kcp_may_feed_locked(ctx, conn)) return;
  if (block->ackcount >= static_cast<uint32_t>(ctx->settings.max_acks)) {
    // Send what is owed before taking more; an engine never updated cannot send yet.
    if (!block->updated) return;
    kcp_flush(block);
  }
  char mine[control_format::kDatagramBufferSize];
  int n = arq_kcp_screen_locked(conn, data, len, mine);
  if (n < kcp_format::kHeaderSize) return;
  uint32_t in_flight = block->nsnd_buf;
  if (block->ackcount == 0) conn->acks_owed_since_ms = ctx->env->NowMs();
  conn->ops->input(conn, n == len ? data : mine, n);
  if (block->nsnd_buf < in_flight) conn->acked_in_batch = 1;
  arq_kcp_account_locked(ctx, conn);
  if (!conn->flush_pending) {
    conn->flush_pending = 1;
    arq_conn_ref(conn);
    ctx->udp_fed.push_back(conn);
  }
}

bool ReceiveQueueFull(const KcpControlBlock* block) { return block->nrcv_que >= block->rcv_wnd; }

// After a batch of input, what it let out leaves now rather than at the engine's next
// update: data and resends when our segments were acknowledged, acks once they fill a
// datagram. Fewer acks wait for the service pass, at most kAckDelayMs (a peer that
// reads slowly is not sent one datagram per datagram it sent). Leaves the lock released.
void FlushFed(ArqContext* ctx, std::unique_lock<std::mutex>& lock) {
  std::vector<ArqConnection*>& fed = ctx->udp_fed;
  if (fed.empty()) {
    if (lock.owns_lock()) lock.unlock();
    return;
  }
  if (!lock.owns_lock()) lock.lock();
  for (ArqConnection* conn : fed) {
    conn->flush_pending = 0;
    const KcpControlBlock* block = kcp_tp_engine(conn);
    // A full receive queue waits for the service pass, which reads it before its acks
    // leave: sent now they would announce a closed window.
    if (conn->in_table && block != nullptr && !ReceiveQueueFull(block) &&
        (conn->acked_in_batch || block->ackcount >= static_cast<uint32_t>(kAcksPerDatagram))) {
      kcp_tp_flush(conn);
    }
    conn->acked_in_batch = 0;
  }
  lock.unlock();
  for (ArqConnection* conn : fed) arq_conn_unref(conn);
  fed.clear();
}

// Returns at once when a datagram waits, else after ms; sleeps when the wait fails.
void WaitForDatagrams(ArqContext* ctx, uint32_t ms) {
  fennet::WaitItem item{ctx->udp_sock, fennet::kWaitRead, 0};
  if (ctx->env->Wait(&item, 1, static_cast<int>(ms)) < 0) ctx->env->SleepMs(ms);
}

// REQUIRES: context mutex held.
void SendAccept(ArqContext* ctx, ArqConnection* conn) {
  KcpControlBlock* block = kcp_tp_engine(conn);
  if (block == nullptr) return;
  char accept[control_format::kAcceptSize];
  control_format::PutToken(accept, ctx->settings.accept_token);
  conn->accept_sn = block->snd_nxt + block->nsnd_que;
  conn->ops->send(conn, accept, sizeof accept, 1);
  kcp_tp_flush(conn);
  conn->accept_sent = 1;
}

// A hello for an id not in the table: a new incoming record, within the bounds.
// False when the record cannot be made (the pass ends).
bool OpenIncoming(ArqContext* ctx, uint32_t conv, fennet::Ipv4Endpoint from, const char* data,
                  int len) {
  {
    std::lock_guard<std::mutex> lock(ctx->mutex);
    if (!arq_kcp_admit_locked(ctx, from.addr, ctx->env->NowMs())) return true;
  }
  ArqConnection* conn = arq_conn_new(ctx, conv, htonl(from.addr), htons(from.port), 0,
                                     fennet::kNoSocket, 1);
  if (conn == nullptr) return false;
  {
    std::lock_guard<std::mutex> lock(ctx->mutex);
    if (hashmap_find(ctx->conns, static_cast<int32_t>(conv)) == nullptr) {
      arq_conn_insert_locked(ctx, conn);
      if (conn->in_table) {
        arq_kcp_count_incoming_locked(ctx, conn);
        conn->awaiting_accept = 1;
        conn->first_ts = ctx->env->NowMs();
        conn->heard_back = 1;
        conn->peer_ts_known = 1;
        conn->peer_first_ts = kcp_format::DecodeHeader(data).ts;
        Feed(ctx, conn, data, len);
        return true;
      }
    }
  }
  arq_conn_unref(conn);
  return true;
}

enum class Action { kConsume, kDeliver, kClose };

// Reads whole messages until the engine has none. REQUIRES: a reference on conn.
void ReceiveMessages(ArqContext* ctx, ArqConnection* conn, const ArqConnInfo& info) {
  const control_format::Token& connect = ctx->settings.connect_token;
  const control_format::Token& accept = ctx->settings.accept_token;
  const control_format::Token& close = ctx->settings.close_token;
  char* buf = ctx->kcp_buf;
  for (;;) {
    int n;
    bool opened = false;
    Action action = Action::kDeliver;
    {
      std::lock_guard<std::mutex> lock(ctx->mutex);
      if (!conn->in_table) return;
      n = conn->ops->recv(conn, buf, ctx->kcp_buf_len, 0, 0, 0);
      if (n == -3) {
        // Larger than the receive size: it would block every message behind it.
        kcp_recv(kcp_tp_engine(conn), nullptr, INT_MAX);
        arq_kcp_account_locked(ctx, conn);
        continue;
      }
      arq_kcp_account_locked(ctx, conn);
      if (n < 0) return;
      uint32_t now = ctx->env->NowMs();
      conn->last_active_ms = now;
      if (conn->awaiting_accept) {
        if (control_format::StartsWithToken(buf, n, connect)) {
          SendAccept(ctx, conn);
          opened = true;
          conn->awaiting_accept = 0;
        }
        if (control_format::StartsWithToken(buf, n, accept)) conn->awaiting_accept = 0;
        action = Action::kConsume;
      } else if (n == control_format::kHelloSize &&
                 control_format::StartsWithToken(buf, n, connect)) {
        SendAccept(ctx, conn);
        opened = true;
        action = Action::kConsume;
      } else if (control_format::IsTokenMessage(buf, n, close)) {
        action = Action::kClose;
      } else if (control_format::IsTokenMessage(buf, n, accept)) {
        action = Action::kConsume;
      }
    }
    if (opened) Raise(ctx, ArqConnSuccss, info);
    if (action == Action::kDeliver) Deliver(ctx, buf, n, info);
    if (action == Action::kClose) {
      Raise(ctx, ArqConnRemoteClose, info);
      // The peer has closed already; a close back could only reach its next conversation.
      arq_conn_remove_if_current(ctx, conn, false);
      return;
    }
  }
}

bool IsLibraryId(uint32_t id) { return id == ARQ_ID_LISTENER || id == ARQ_ID_UDP; }

}  // namespace

namespace {

// One datagram of the receive pass. lock is the context mutex's, held or not on entry;
// consecutive KCP datagrams are fed under one hold of it, and it is released before any
// callback. False when the pass must end.
bool ServeDatagram(ArqContext* ctx, std::unique_lock<std::mutex>& lock, const char* buf, int n,
                   fennet::Ipv4Endpoint from) {
  if (control_format::IsRawDatagram(buf, n)) {
    if (lock.owns_lock()) lock.unlock();
    ArqConnInfo info;
    std::memset(&info, 0, sizeof info);
    info.kind = ARQ_KIND_KCP;
    info.addr.family = ARQ_FAMILY_IPV4;
    info.addr.address.ipv4 = from.addr;
    info.port = from.port;
    Deliver(ctx, buf, n, info);
    return true;
  }

  uint32_t conv = kcp_get_conv(buf);
  if (IsLibraryId(conv)) return true;
  bool hello = control_format::IsHelloDatagram(buf, n, ctx->settings.connect_token);
  ArqConnection* replaced = nullptr;
  ArqConnInfo replaced_info;
  if (!lock.owns_lock()) lock.lock();
  auto* conn = static_cast<ArqConnection*>(hashmap_find(ctx->conns, static_cast<int32_t>(conv)));
  if (conn != nullptr) {
    // Only KCP connections of our own making or accepting are fed from the wire.
    if (conn->is_stream || conn->role != 0) return true;
    if (hello && n == control_format::kFreshHelloDatagramSize) {
      // A reopen comes from the connection's own address; any other is a takeover.
      if (conn->peer.address.ipv4 != from.addr) return true;
      if (FromPeer(conn, from) && arq_kcp_hello_repeated_locked(conn)) {
        Feed(ctx, conn, buf, n);
        return true;
      }
      // The peer has left the old conversation: a close would only reach the new one.
      replaced_info = InfoOf(conn);
      arq_conn_remove_locked(ctx, conn, false);
      replaced = conn;
    } else {
      if (FromPeer(conn, from)) Feed(ctx, conn, buf, n);
      return true;
    }
  } else if (!hello) {
    return true;
  }
  lock.unlock();
  if (replaced != nullptr) {
    arq_conn_unref(replaced);
    Raise(ctx, ArqConnRemoteClose, replaced_info);
  }
  return OpenIncoming(ctx, conv, from, buf, n);
}

}  // namespace

void arq_udp_recv_all(ArqContext* ctx) {
  ArqContext::UdpBatch& batch = ctx->udp_batch;
  if (batch.slots.empty()) {
    batch.bytes.resize(static_cast<size_t>(kRecvBatch) * control_format::kDatagramBufferSize);
    batch.slots.resize(kRecvBatch);
    for (int i = 0; i < kRecvBatch; ++i) {
      batch.slots[static_cast<size_t>(i)] = fennet::RecvSlot{
          batch.bytes.data() + static_cast<size_t>(i) * control_format::kDatagramBufferSize,
          control_format::kDatagramBufferSize, 0, false, {}};
    }
  }
  int budget = ctx->settings.datagrams_per_pass;
  bool end = false;
  while (!end) {
    if (batch.next == batch.count) {
      // Datagrams left by a pass that ended early are served first.
      batch.next = batch.count = 0;
      if (budget <= 0) break;
      // Always every slot: one coalesced receive may bring that many.
      int got = ctx->env->RecvBatch(ctx->udp_sock, batch.slots.data(), kRecvBatch);
      if (got <= 0) break;
      batch.count = got;
    }
    KcpOutputBatch out(ctx);
    std::unique_lock<std::mutex> lock(ctx->mutex, std::defer_lock);
    while (batch.next < batch.count) {
      if (budget-- <= 0) {
        end = true;
        break;
      }
      const fennet::RecvSlot& slot = batch.slots[static_cast<size_t>(batch.next++)];
      // An empty datagram ends the pass; those behind it wait for the next.
      if (slot.len <= 0) {
        end = true;
        break;
      }
      if (slot.truncated) continue;
      if (!ServeDatagram(ctx, lock, slot.buf, slot.len, slot.from)) {
        end = true;
        break;
      }
    }
    FlushFed(ctx, lock);
  }
}

void arq_kcp_service(ArqContext* ctx) {
  uint32_t now = ctx->env->NowMs();
  std::vector<uint32_t>& ids = ctx->udp_pass_ids;
  ids.clear();
  {
    std::lock_guard<std::mutex> lock(ctx->mutex);
    for (int32_t i = 0; i < ctx->conns->keys->count; ++i) {
      ids.push_back(static_cast<uint32_t>(static_cast<ArqMapKey*>(ctx->conns->keys->items[i])->int_key));
    }
  }
  int32_t timeout = ctx->conn_timeout_ms.load();
  for (uint32_t id : ids) {
    ArqConnection* conn;
    ArqConnInfo info;
    int role;
    bool stream, own_thread, unanswered;
    uint32_t last_active;
    {
      std::lock_guard<std::mutex> lock(ctx->mutex);
      conn = arq_conn_find_ref_locked(ctx, id);
      if (conn != nullptr) {
        info = InfoOf(conn);
        role = conn->role;
        stream = conn->is_stream != 0;
        own_thread = conn->own_thread != 0;
        last_active = conn->last_active_ms;
        unanswered = conn->incoming && !conn->accept_sent &&
                     now - conn->created_ms > kHandshakeMs;
      }
    }
    if (conn == nullptr) {
      WaitForDatagrams(ctx, 1);
      continue;
    }
    if ((role & 2) == 0 && !IsLibraryId(id)) {
      // Signed, so that an activity stamped after `now` by another thread is not idle
      // and the clock's wrap does no harm.
      bool idle = static_cast<int32_t>(now - last_active) > timeout;
      if (idle && !(stream && own_thread)) {
        if (arq_conn_remove_if_current(ctx, conn, true)) Raise(ctx, ArqConnTimeOut, info);
        arq_conn_unref(conn);
        continue;
      }
      if (idle) {
        arq_conn_unref(conn);
        continue;
      }
    }
    if (unanswered) {
      // A hello datagram that never made a whole hello message: gone without a word.
      arq_conn_remove_if_current(ctx, conn, false);
      arq_conn_unref(conn);
      continue;
    }
    if (role != 0 || stream) {
      arq_conn_unref(conn);
      WaitForDatagrams(ctx, 1);
      continue;
    }
    bool full;
    {
      std::lock_guard<std::mutex> lock(ctx->mutex);
      const KcpControlBlock* block = kcp_tp_engine(conn);
      full = conn->in_table && block != nullptr && ReceiveQueueFull(block);
    }
    // The update's flush would announce a closed window that reading reopens: read first.
    if (full) ReceiveMessages(ctx, conn, info);
    bool current;
    {
      KcpOutputBatch out(ctx);
      std::lock_guard<std::mutex> lock(ctx->mutex);
      current = conn->in_table != 0;
      if (current) {
        conn->ops->update(conn);
        const KcpControlBlock* block = kcp_tp_engine(conn);
        if (block != nullptr && block->ackcount > 0 &&
            ctx->env->NowMs() - conn->acks_owed_since_ms >= kAckDelayMs) {
          kcp_tp_flush(conn);
        }
      }
    }
    if (current) ReceiveMessages(ctx, conn, info);
    arq_conn_unref(conn);
  }
}

void* arq_udp_thread(void* arg) {
  auto* ctx = static_cast<ArqContext*>(arg);
  if (ctx->mode != 0) {
    uint16_t port;
    {
      std::lock_guard<std::mutex> lock(ctx->addr_mutex);
      port = ctx->udp_port;
    }
    ArqConnection* pseudo = arq_conn_new(ctx, ARQ_ID_UDP, 0, htons(port), 0, fennet::kNoSocket, 1);
    if (pseudo == nullptr) return nullptr;
    pseudo->role = 1;
    ArqConnection* old;
    {
      std::lock_guard<std::mutex> lock(ctx->mutex);
      old = arq_conn_insert_locked(ctx, pseudo);
      arq_conn_ref(pseudo);
    }
    arq_conn_unref(old);
    arq_raise_event(ctx, pseudo, ArqLocalAddr);
    arq_conn_unref(pseudo);
  }
  ctx->run_count.fetch_add(1);
  while (!ctx->stopping.load()) {
    arq_udp_recv_all(ctx);
    arq_kcp_service(ctx);
    WaitForDatagrams(ctx, 1);
  }
  if (ctx->mode != 0) arq_conn_delete(ctx, ARQ_ID_UDP);
  return nullptr;
}
