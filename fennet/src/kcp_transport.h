// The "ikcp" transport: one KCP engine per record over the context's shared UDP socket.
// Every operation on a record without an engine gives -1.
// REQUIRES for every operation: the context mutex held (the engine takes no locks).
#pragma once

#include <memory>

#include "fennet/plat/env.h"
#include "fennet/src/connection.h"
#include "fennet/src/kcp.h"

// Engine settings and send limits.
inline constexpr int kKcpWindow = 5120;
inline constexpr int kKcpMtu = 470;
inline constexpr int kKcpSegmentPayload = kKcpMtu - 24;             // 446
inline constexpr int kKcpMaxFragments = 255;
inline constexpr int kKcpMaxMessage = kKcpMaxFragments * kKcpSegmentPayload;  // 113730
inline constexpr uint32_t kKcpSendQueueLimit = 5120;
inline constexpr int kKcpWritableLimit = 64;
inline constexpr int kKcpOutputBatch = 64;  // datagrams per batch send

int kcp_tp_create(ArqConnection* conn);
// len bytes taken (113730 for a longer message: the rest is the caller's to send);
// -3 when more than 5120 segments wait and priority is 0; -1 len < 0 or no engine.
int kcp_tp_send(ArqConnection* conn, const void* data, int len, int priority);
int kcp_tp_recv(ArqConnection* conn, void* buf, int len, int arg1, int arg2, int nonblocking);
int kcp_tp_close(ArqConnection* conn);
int kcp_tp_readable(ArqConnection* conn);
int kcp_tp_writable(ArqConnection* conn);
int kcp_tp_update(ArqConnection* conn);
int kcp_tp_input(ArqConnection* conn, const char* datagram, int len);
// The engine's output: one datagram to the record's peer. The sendto result.
int kcp_tp_output(const char* buf, int len, KcpControlBlock* block, void* user);
// Sends what the engine may send now; nothing before its first update.
void kcp_tp_flush(ArqConnection* conn);
// After a send: out at once rather than at the next update, up to 10 ms later, when
// nothing is in flight. Otherwise the acks on their way let it out (they flush the
// engine), together with every message sent meanwhile, in one batch rather than one
// system call per message.
void kcp_tp_flush_after_send(ArqConnection* conn);
void kcp_tp_log(const char* text, KcpControlBlock* block, void* user);

// While one lives on a thread, the datagrams that engines of its context output on that
// thread are kept and sent together, many per system call, when it ends (or when
// kKcpOutputBatch wait). Made before the context mutex is taken, it sends after the mutex
// is released. An inner one on the same thread leaves the work to the outer.
class KcpOutputBatch {
 public:
  explicit KcpOutputBatch(ArqContext* ctx);
  ~KcpOutputBatch();
  KcpOutputBatch(const KcpOutputBatch&) = delete;
  KcpOutputBatch& operator=(const KcpOutputBatch&) = delete;

  // Keeps the datagram when this thread's batch is for ctx; false when there is none.
  static bool Keep(ArqContext* ctx, const char* buf, int len, fennet::Ipv4Endpoint to);

 private:
  void Send();

  ArqContext* ctx_;
  bool active_;
  int count_ = 0;
  std::unique_ptr<char[]> bytes_;  // kKcpOutputBatch datagrams of at most kKcpMtu bytes, when one came
  fennet::SendItem items_[kKcpOutputBatch];
};

inline KcpControlBlock* kcp_tp_engine(const ArqConnection* conn) {
  return static_cast<KcpControlBlock*>(conn->transport);
}
