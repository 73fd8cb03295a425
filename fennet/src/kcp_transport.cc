#include "fennet/src/kcp_transport.h"

#include "fennet/src/context.h"
#include "fennet/src/transports.h"

int kcp_tp_create(ArqConnection* conn) {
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
  conn->transport = block;
  return 0;
}

int kcp_tp_send(ArqConnection* conn, const void* data, int len, int priority) {
  KcpControlBlock* block = kcp_tp_engine(conn);
  if (block == nullptr || len < 0) return -1;
  if (block->nsnd_que > kKcpSendQueueLimit && priority == 0) return -3;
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
  return ctx->env->SendTo(ctx->udp_sock, buf, static_cast<size_t>(len),
                          fennet::Ipv4Endpoint{conn->peer.address.ipv4, conn->port});
}

void kcp_tp_flush(ArqConnection* conn) {
  KcpControlBlock* block = kcp_tp_engine(conn);
  if (block != nullptr && block->updated) kcp_flush(block);
}

void kcp_tp_flush_after_send(ArqConnection* conn) {
  KcpControlBlock* block = kcp_tp_engine(conn);
  if (block != nullptr && block->nsnd_buf <= static_cast<uint32_t>(kKcpWritableLimit)) kcp_tp_flush(conn);
}

void kcp_tp_log(const char*, KcpControlBlock*, void*) {}

const ArqTransportOps kArqIkcpOps = {
    "ikcp",          kcp_tp_create, arq_noop_op,      arq_noop_op,      arq_noop_connect,
    nullptr,         kcp_tp_send,   kcp_tp_recv,      kcp_tp_close,     kcp_tp_readable,
    kcp_tp_writable, kcp_tp_update, kcp_tp_input,
};
