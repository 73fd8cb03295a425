#include "fennet/src/kcp_transport.h"

#include <cstring>

#include "fennet/src/context.h"
#include "fennet/src/transports.h"

int kcp_tp_create(ArqConnection* conn) {
  // The record's id becomes the conversation number, and the record itself is the user pointer
  // that kcp_tp_output gets back.
  KcpControlBlock* block = kcp_create(conn->id, conn);
  if (block == nullptr) return -1;
  block->output = kcp_tp_output;
  block->writelog = kcp_tp_log;
  kcp_set_wndsize(block, kKcpWindow, kKcpWindow);
  kcp_set_nodelay(block, 1, 10, 2, 1);
  if (kcp_set_mtu(block, kKcpMtu) != 0) {
    kcp_release(block);
    return -1;
  }
  // Set last, so a failed create leaves no pointer to a released engine.
  conn->transport = block;
  return 0;
}

int kcp_tp_send(ArqConnection* conn, const void* data, int len, int priority) {
  KcpControlBlock* block = kcp_tp_engine(conn);
  if (block == nullptr || len < 0) return -1;
  if (block->nsnd_que > kKcpSendQueueLimit && priority == 0) return -3;
  // Rounds up: 447 bytes make 2 segments. 113731 bytes would make 256, over the limit, so 113730
  // are taken.
  uint32_t count = (static_cast<uint32_t>(len) + kKcpSegmentPayload - 1) / kKcpSegmentPayload;
  int taken = count <= kKcpMaxFragments ? len : kKcpMaxMessage;
  kcp_send(block, static_cast<const char*>(data), taken, priority);
  return taken;
}

int kcp_tp_recv(ArqConnection* conn, void* buf, int len, int, int, int) {
  KcpControlBlock* block = kcp_tp_engine(conn);
  if (block == nullptr) return -1;
  return kcp_recv(block, static_cast<char*>(buf), len);
}

int kcp_tp_close(ArqConnection* conn) {
  kcp_release(kcp_tp_engine(conn));
  conn->transport = nullptr;
  return 0;
}

int kcp_tp_readable(ArqConnection* conn) { return kcp_tp_engine(conn) == nullptr ? -1 : 1; }

int kcp_tp_writable(ArqConnection* conn) {
  KcpControlBlock* block = kcp_tp_engine(conn);
  if (block == nullptr) return -1;
  // A far lower mark than the 5120 at which kcp_tp_send refuses, so a caller that waits for
  // writability stays well clear of -3.
  return kcp_get_waitsnd(block) <= kKcpWritableLimit ? 1 : 0;
}

int kcp_tp_update(ArqConnection* conn) {
  KcpControlBlock* block = kcp_tp_engine(conn);
  if (block == nullptr) return -1;
  uint32_t now = conn->ctx->env->NowMs();
  if (now >= kcp_check(block, now)) kcp_update(block, now);
  return 0;
}

int kcp_tp_input(ArqConnection* conn, const char* datagram, int len) {
  KcpControlBlock* block = kcp_tp_engine(conn);
  if (block == nullptr) return -1;
  return kcp_input(block, datagram, len);
}

int kcp_tp_output(const char* buf, int len, KcpControlBlock*, void* user) {
  auto* conn = static_cast<ArqConnection*>(user);
  ArqContext* ctx = conn->ctx;
  fennet::Ipv4Endpoint to{conn->peer.address.ipv4, conn->port};
  // A kept datagram counts as sent in full; the result of the later batch send does not reach the
  // engine.
  if (KcpOutputBatch::Keep(ctx, buf, len, to)) return len;
  return ctx->env->SendTo(ctx->udp_sock, buf, static_cast<size_t>(len), to);
}

namespace {
thread_local KcpOutputBatch* t_output_batch = nullptr;
}  // namespace

// An inner batch stays inactive even when it is for another context. Keep then finds the outer
// batch, sees a different context and returns false, so those datagrams go out one by one.
KcpOutputBatch::KcpOutputBatch(ArqContext* ctx) : ctx_(ctx), active_(t_output_batch == nullptr) {
  if (active_) t_output_batch = this;
}

KcpOutputBatch::~KcpOutputBatch() {
  // An inactive batch must leave the pointer alone, since it belongs to the outer one.
  if (!active_) return;
  Send();
  t_output_batch = nullptr;
}

bool KcpOutputBatch::Keep(ArqContext* ctx, const char* buf, int len, fennet::Ipv4Endpoint to) {
  KcpOutputBatch* batch = t_output_batch;
  // Slots are kKcpMtu bytes wide, so a longer datagram is left to the direct send.
  if (batch == nullptr || batch->ctx_ != ctx || len < 0 || len > kKcpMtu) return false;
  if (batch->bytes_ == nullptr) batch->bytes_.reset(new char[static_cast<size_t>(kKcpOutputBatch) * kKcpMtu]);
  char* at = batch->bytes_.get() + static_cast<size_t>(batch->count_) * kKcpMtu;
  // Copied because the bytes are sent after this call has returned. Slot 3 starts at byte 1410.
  std::memcpy(at, buf, static_cast<size_t>(len));
  batch->items_[batch->count_++] = fennet::SendItem{at, static_cast<size_t>(len), to};
  // Sending at 64 empties the batch, so the next datagram has a slot again.
  if (batch->count_ == kKcpOutputBatch) batch->Send();
  return true;
}

void KcpOutputBatch::Send() {
  if (count_ > 0) ctx_->env->SendBatch(ctx_->udp_sock, items_, count_);
  count_ = 0;
}

void kcp_tp_flush(ArqConnection* conn) {
  KcpControlBlock* block = kcp_tp_engine(conn);
  if (block != nullptr && block->updated) kcp_flush(block);
}

void kcp_tp_flush_after_send(ArqConnection* conn) {
  KcpControlBlock* block = kcp_tp_engine(conn);
  if (block != nullptr && block->nsnd_buf == 0) kcp_tp_flush(conn);
}

void kcp_tp_log(const char*, KcpControlBlock*, void*) {}

const ArqTransportOps kArqIkcpOps = {
    "ikcp",          kcp_tp_create, arq_noop_op,      arq_noop_op,      arq_noop_connect,
    nullptr,         kcp_tp_send,   kcp_tp_recv,      kcp_tp_close,     kcp_tp_readable,
    kcp_tp_writable, kcp_tp_update, kcp_tp_input,
};
