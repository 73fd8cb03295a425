#include "fennet/src/kcp_admission.h"

#include "fennet/src/connection.h"
#include "fennet/src/context.h"
#include "fennet/src/kcp_transport.h"

namespace {

constexpr uint32_t kRateWindowMs = 1000;

}  // namespace

bool arq_kcp_admit_locked(ArqContext* ctx, uint32_t addr, uint32_t now) {
  ArqKcpAdmission& a = ctx->kcp_admission;
  const ArqSettings& s = ctx->settings;
  if (ctx->conns->keys->count >= s.max_conns) return false;
  auto it = a.incoming_per_addr.find(addr);
  if (it != a.incoming_per_addr.end() && it->second >= s.max_conns_per_addr) return false;
  // Unsigned subtraction survives a clock wrap: start 0xFFFFFF00 and now 0x100 give 512.
  if (now - a.window_start_ms >= kRateWindowMs) {
    a.window_start_ms = now;
    a.window_count = 0;
  }
  if (a.window_count >= s.new_conns_per_second) return false;
  ++a.window_count;
  return true;
}

void arq_kcp_count_incoming_locked(ArqContext* ctx, ArqConnection* conn) {
  conn->incoming = 1;
  conn->counted_addr = 1;
  ++ctx->kcp_admission.incoming_per_addr[conn->peer.address.ipv4];
}

bool arq_kcp_may_feed_locked(ArqContext* ctx, const ArqConnection* conn) {
  const ArqKcpAdmission& a = ctx->kcp_admission;
  // In bytes, since a peer's segments may be far larger than ours.
  int64_t limit = ctx->settings.max_unread_bytes;
  if (a.unread_bytes <= limit) return true;
  int64_t records = ctx->conns->keys->count > 0 ? ctx->conns->keys->count : 1;
  return conn->unread_bytes <= limit / records;
}

void arq_kcp_account_locked(ArqContext* ctx, ArqConnection* conn) {
  const KcpControlBlock* block = kcp_tp_engine(conn);
  int64_t now_held = block == nullptr ? 0 : static_cast<int64_t>(block->rcv_bytes);
  ctx->kcp_admission.unread_bytes += now_held - conn->unread_bytes;
  conn->unread_bytes = now_held;
}

void arq_kcp_forget_locked(ArqContext* ctx, ArqConnection* conn) {
  ArqKcpAdmission& a = ctx->kcp_admission;
  a.unread_bytes -= conn->unread_bytes;
  conn->unread_bytes = 0;
  if (conn->counted_addr) {
    conn->counted_addr = 0;
    auto it = a.incoming_per_addr.find(conn->peer.address.ipv4);
    if (it != a.incoming_per_addr.end() && --it->second <= 0) a.incoming_per_addr.erase(it);
  }
}
