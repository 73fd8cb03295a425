// The KCP engine: reliable, ordered, message-oriented delivery for one conversation
// over an unreliable datagram output. It knows no sockets, threads or ids; the clock
// is passed in. The engine takes no locks: calls on one block must not overlap, except
// that kcp_send (which touches only snd_queue and nsnd_que, and the returned segments
// through atomic operations) may run beside kcp_input or kcp_recv. Different blocks are
// independent.
#pragma once

#include <cstdint>

struct KcpControlBlock;

// Ring links come first so that a queue head and a segment share their layout.
struct KcpLink {
  KcpLink* next;
  KcpLink* prev;
};

// One allocation holds the fields and len bytes of payload behind them.
struct KcpSegment {
  KcpLink link;
  uint32_t conv;
  uint32_t cmd;
  uint32_t frg;
  uint32_t wnd;
  uint32_t ts;
  uint32_t sn;
  uint32_t una;
  uint32_t len;
  uint32_t resendts;
  uint32_t rto;
  uint32_t fastack;
  uint32_t xmit;
  char* data() { return reinterpret_cast<char*>(this + 1); }
};

using KcpOutput = int (*)(const char* buf, int len, KcpControlBlock* block, void* user);
using KcpWriteLog = void (*)(const char* text, KcpControlBlock* block, void* user);

struct KcpControlBlock {
  uint32_t conv, mtu, mss, state;
  uint32_t snd_una, snd_nxt, rcv_nxt;
  uint32_t ts_recent, ts_lastack, ssthresh;
  uint32_t rx_rttval;
  int32_t rx_srtt;
  uint32_t rx_rto;
  int32_t rx_minrto;
  uint32_t snd_wnd, rcv_wnd, rmt_wnd, cwnd, probe;
  uint32_t current, interval, ts_flush, xmit;
  uint32_t nrcv_buf, nsnd_buf, nrcv_que, nsnd_que;
  uint64_t rcv_bytes;  // memory held by rcv_buf and rcv_queue: each segment with its payload
  uint32_t nodelay, updated, ts_probe, probe_wait, dead_link, incr;
  KcpLink snd_queue;  // messages cut into segments, not yet in flight
  KcpLink rcv_queue;  // in-order segments ready for kcp_recv
  KcpLink snd_buf;    // segments in flight
  KcpLink rcv_buf;    // received out of order
  uint32_t* acklist;  // pairs of sn and ts
  uint32_t ackcount;
  uint32_t ackblock;  // capacity in pairs
  void* user;
  char* buffer;  // 3 * (mtu + 24) bytes
  int32_t fastresend;
  int32_t nocwnd, stream;
  int32_t logmask;
  KcpOutput output;
  KcpWriteLog writelog;
  // So that a flush need not walk every segment in flight: none is due for resending
  // before resend_floor, and fast_due is set once one may have met the fast-resend count.
  uint32_t resend_floor;
  uint32_t fast_due;
  // Acknowledged full-size send segments on their way back to kcp_send, which may run
  // beside kcp_input: kcp_input pushes them onto send_returned (atomically), kcp_send
  // takes the whole list at once into its own send_spare.
  // The segments of snd_buf by sn modulo snd_index_cap (a power of two covering
  // snd_una..snd_nxt), so that an ack finds its segment at once; 0: none yet.
  KcpSegment** snd_index;
  uint32_t snd_index_cap;
  KcpSegment* send_spare;
  KcpSegment* send_returned;
  uint32_t send_returned_count;
};

// Log mask bits.
enum : int32_t {
  kKcpLogOutput = 1,
  kKcpLogInput = 2,
  kKcpLogRecv = 8,
  kKcpLogInData = 16,
  kKcpLogInAck = 32,
  kKcpLogInProbe = 64,
  kKcpLogInWins = 128,
};

// A block with the default constants and no callbacks, or nullptr when memory runs out.
KcpControlBlock* kcp_create(uint32_t conv, void* user);
// Frees every queued segment and the block. nullptr is ignored.
void kcp_release(KcpControlBlock* block);
// 0 queued; -1 len < 0; -2 more than 255 segments (nothing queued) or a segment could
// not be allocated (earlier fragments stay queued). buf may be nullptr. The message goes
// to the tail of the send queue whatever priority says.
int kcp_send(KcpControlBlock* block, const char* buf, int len, int priority);
// The length of the whole message copied; -1 nothing queued; -2 incomplete; -3 longer
// than |len|. A negative len peeks. buf may be nullptr (the message is still taken).
int kcp_recv(KcpControlBlock* block, char* buf, int len);
// 0; -1 data nullptr, size < 24 or another conv; -2 a payload running past the end;
// -3 an unknown command. Segments before a faulty one have taken effect.
int kcp_input(KcpControlBlock* block, const char* data, int size);
void kcp_update(KcpControlBlock* block, uint32_t current);
// When kcp_update should next be called (current itself when due now).
uint32_t kcp_check(const KcpControlBlock* block, uint32_t current);
// Sends what is due; nothing before the first kcp_update.
void kcp_flush(KcpControlBlock* block);
// 0; -1 below 50; -2 no memory for the new output buffer (the old MTU stays).
int kcp_set_mtu(KcpControlBlock* block, int mtu);
// 0; a value above 0 replaces that window. nullptr is ignored.
int kcp_set_wndsize(KcpControlBlock* block, int snd, int rcv);
// 0; each negative argument leaves its setting.
int kcp_set_nodelay(KcpControlBlock* block, int nodelay, int interval, int resend, int nc);
// Segments queued or in flight.
int kcp_get_waitsnd(const KcpControlBlock* block);
// The first 4 bytes as little-endian; the datagram holds at least 4 bytes.
uint32_t kcp_get_conv(const void* datagram);
bool kcp_can_log(const KcpControlBlock* block, int mask);
void kcp_log(KcpControlBlock* block, int mask, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
