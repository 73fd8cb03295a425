#include "fennet/src/kcp.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fennet/src/coding.h"
#include "fennet/src/kcp_format.h"

namespace {

using kcp_format::kHeaderSize;

constexpr uint32_t kMtuDefault = 1400;
constexpr uint32_t kWndSnd = 32;
constexpr uint32_t kWndRcv = 32;
constexpr uint32_t kRtoDefault = 200;
constexpr int32_t kRtoMin = 100;
constexpr int32_t kRtoNodelay = 30;
constexpr uint32_t kRtoMax = 60000;
constexpr uint32_t kIntervalDefault = 100;
constexpr uint32_t kThreshInit = 2;
constexpr uint32_t kThreshMin = 2;
constexpr uint32_t kDeadLink = 20;
constexpr uint32_t kProbeInit = 7000;
constexpr uint32_t kProbeLimit = 120000;
constexpr uint32_t kMaxFragments = 255;
constexpr uint32_t kAckListFirst = 8;
constexpr uint32_t kAskSend = 1;  // probe bit: send a window probe
constexpr uint32_t kAskTell = 2;  // probe bit: send the window size

// Wrap-safe order of sequence numbers and times.
inline int32_t Diff(uint32_t later, uint32_t earlier) {
  // Unsigned subtraction wraps, so Diff(2, 0xFFFFFFFF) is 3 and 2 counts as the later value. The
  // order holds only while the two lie less than 2^31 apart.
  return static_cast<int32_t>(later - earlier);
}

inline uint32_t BufferSize(uint32_t mtu) { return (mtu + kHeaderSize) * 3; }

// An empty ring points at itself, so adding and removing nodes needs no null checks at the ends.
void QueueInit(KcpLink* head) { head->next = head->prev = head; }
bool QueueEmpty(const KcpLink* head) { return head->next == head; }

void QueueAddTail(KcpLink* node, KcpLink* head) {
  node->prev = head->prev;
  node->next = head;
  head->prev->next = node;
  head->prev = node;
}

// Inserts node right after at.
void QueueAddAfter(KcpLink* node, KcpLink* at) {
  node->prev = at;
  node->next = at->next;
  at->next->prev = node;
  at->next = node;
}

// Clears the node's own links, so a loop that goes on after a removal has to read next beforehand,
// as kcp_recv does.
void QueueDel(KcpLink* node) {
  node->next->prev = node->prev;
  node->prev->next = node->next;
  node->next = node->prev = nullptr;
}

// The cast relies on link being the first member of KcpSegment. Queue heads are bare links inside
// the control block, so loops compare with the head before reading fields through this.
KcpSegment* Seg(KcpLink* link) { return reinterpret_cast<KcpSegment*>(link); }

// Only the fields are zeroed, not the payload bytes behind them, and len stays 0 until the caller
// sets it.
KcpSegment* SegmentNew(uint32_t size) {
  auto* seg = static_cast<KcpSegment*>(std::malloc(sizeof(KcpSegment) + size));
  if (seg != nullptr) std::memset(seg, 0, sizeof(KcpSegment));
  return seg;
}

// Spare segments kept per block; beyond them acknowledged segments are freed.
constexpr uint32_t kSpareSegments = 512;

// kcp_input's side: an acknowledged send segment. Only full ones are kept (their
// payload room is the MSS their len still says).
void ReturnSendSegment(KcpControlBlock* kcp, KcpSegment* seg) {
  std::atomic_ref<uint32_t> count(kcp->send_returned_count);
  if (seg->len != kcp->mss || count.load(std::memory_order_relaxed) >= kSpareSegments) {
    std::free(seg);
    return;
  }
  count.fetch_add(1, std::memory_order_relaxed);
  std::atomic_ref<KcpSegment*> head(kcp->send_returned);
  KcpSegment* top = head.load(std::memory_order_relaxed);
  do {
    seg->link.next = reinterpret_cast<KcpLink*>(top);
  } while (!head.compare_exchange_weak(top, seg, std::memory_order_release, std::memory_order_relaxed));
}

// kcp_send's side: a segment for size payload bytes, a returned one when it has room.
KcpSegment* SendSegmentNew(KcpControlBlock* kcp, uint32_t size) {
  if (kcp->send_spare == nullptr && size == kcp->mss) {
    std::atomic_ref<KcpSegment*> head(kcp->send_returned);
    KcpSegment* taken = head.exchange(nullptr, std::memory_order_acquire);
    uint32_t n = 0;
    for (KcpSegment* p = taken; p != nullptr; p = Seg(p->link.next)) ++n;
    std::atomic_ref<uint32_t>(kcp->send_returned_count).fetch_sub(n, std::memory_order_relaxed);
    kcp->send_spare = taken;
  }
  KcpSegment* seg = kcp->send_spare;
  if (seg == nullptr || size != kcp->mss || seg->len < size) return SegmentNew(size);
  kcp->send_spare = Seg(seg->link.next);
  std::memset(seg, 0, sizeof(KcpSegment));
  return seg;
}

void FreeList(KcpSegment* seg) {
  while (seg != nullptr) {
    KcpSegment* next = Seg(seg->link.next);
    std::free(seg);
    seg = next;
  }
}

void FreeQueue(KcpLink* head) {
  while (!QueueEmpty(head)) {
    KcpLink* link = head->next;
    QueueDel(link);
    std::free(link);
  }
}

char* EncodeSegment(char* p, const KcpSegment* seg) {
  return kcp_format::EncodeHeader(
      p, kcp_format::Header{seg->conv, static_cast<uint8_t>(seg->cmd),
                            static_cast<uint8_t>(seg->frg), static_cast<uint16_t>(seg->wnd),
                            seg->ts, seg->sn, seg->una, seg->len});
}

void Output(KcpControlBlock* kcp, const char* data, int size) {
  // kcp_flush ends with an unconditional call, so an empty buffer is normal here and must not
  // produce a datagram.
  if (size == 0) return;
  if (kcp_can_log(kcp, kKcpLogOutput)) kcp_log(kcp, kKcpLogOutput, "[RO] %ld bytes", long(size));
  if (kcp->output != nullptr) kcp->output(data, size, kcp, kcp->user);
}

// Counts only segments waiting for kcp_recv; those held in rcv_buf do not shrink the window. The
// test is needed because kcp_set_wndsize can lower rcv_wnd below the queue length, where the
// subtraction would wrap.
uint32_t FreeReceiveWindow(const KcpControlBlock* kcp) {
  return kcp->nrcv_que < kcp->rcv_wnd ? kcp->rcv_wnd - kcp->nrcv_que : 0;
}

// Moves the in-order front of rcv_buf to rcv_queue while the receive window allows.
void MoveReadySegments(KcpControlBlock* kcp) {
  while (!QueueEmpty(&kcp->rcv_buf)) {
    KcpSegment* seg = Seg(kcp->rcv_buf.next);
    // Stops at the first gap: with rcv_nxt 5 and segments 5, 6 and 8 buffered, 5 and 6 move and 8
    // waits for 7.
    if (seg->sn != kcp->rcv_nxt || kcp->nrcv_que >= kcp->rcv_wnd) break;
    QueueDel(&seg->link);
    kcp->nrcv_buf--;
    QueueAddTail(&seg->link, &kcp->rcv_queue);
    kcp->nrcv_que++;
    kcp->rcv_nxt++;
  }
}

// Smooths the round-trip time and derives the resend timeout as srtt + 4 * rttval within its
// limits. A first sample of 100 gives srtt 100, rttval 50 and rto 300; a second of 180 gives
// rttval (150 + 80) / 4 = 57, srtt (700 + 180) / 8 = 110 and rto 338.
void UpdateAck(KcpControlBlock* kcp, int32_t rtt) {
  // 64-bit arithmetic: a hostile timestamp may give an rtt near 2^31.
  int64_t srtt = kcp->rx_srtt;
  int64_t rttval = kcp->rx_rttval;
  if (srtt == 0) {
    srtt = rtt;
    rttval = rtt / 2;
  } else {
    int64_t delta = rtt - srtt;
    if (delta < 0) delta = -delta;
    rttval = (3 * rttval + delta) / 4;
    srtt = (7 * srtt + rtt) / 8;
    // A zero srtt means that no sample exists yet, so smoothing must not round down to it and
    // restart the estimate.
    if (srtt < 1) srtt = 1;
  }
  kcp->rx_srtt = static_cast<int32_t>(srtt);
  kcp->rx_rttval = static_cast<uint32_t>(rttval);
  int64_t spread = 4 * rttval;
  if (spread < 1) spread = 1;
  int64_t rto = srtt + spread;
  if (rto < kcp->rx_minrto) rto = kcp->rx_minrto;
  if (rto > kRtoMax) rto = kRtoMax;
  kcp->rx_rto = static_cast<uint32_t>(rto);
}

// Keeps snd_una at the oldest unacknowledged sn, or at snd_nxt when nothing is in flight. It has
// to follow removals from snd_buf, because the send window and the congestion growth in kcp_input
// are both computed from snd_una.
void ShrinkBuf(KcpControlBlock* kcp) {
  kcp->snd_una = QueueEmpty(&kcp->snd_buf) ? kcp->snd_nxt : Seg(kcp->snd_buf.next)->sn;
}

// The segment of a sorted queue with this sn, or else the one before which it belongs
// (head when none): looked for from the nearer end, as the queue may hold thousands.
KcpLink* FindBySn(KcpLink* head, uint32_t sn) {
  if (QueueEmpty(head)) return head;
  if (Diff(sn, Seg(head->next)->sn) <= Diff(Seg(head->prev)->sn, sn)) {
    KcpLink* p = head->next;
    while (p != head && Diff(Seg(p)->sn, sn) < 0) p = p->next;
    return p;
  }
  KcpLink* p = head->prev;
  while (p != head && Diff(Seg(p)->sn, sn) > 0) p = p->prev;
  return p != head && Seg(p)->sn == sn ? p : p->next;
}

void IndexForget(KcpControlBlock* kcp, const KcpSegment* seg) {
  if (kcp->snd_index_cap == 0) return;
  KcpSegment*& slot = kcp->snd_index[seg->sn & (kcp->snd_index_cap - 1)];
  if (slot == seg) slot = nullptr;
}

// Files a segment just moved into flight. Without memory for a larger index the index
// is dropped and acks look their segments up in the queue.
void IndexAdd(KcpControlBlock* kcp, KcpSegment* seg) {
  uint32_t span = kcp->snd_nxt - kcp->snd_una;
  if (span > kcp->snd_index_cap) {
    uint32_t cap = kcp->snd_index_cap == 0 ? 64 : kcp->snd_index_cap;
    while (cap < span) cap *= 2;
    auto* index = static_cast<KcpSegment**>(std::calloc(cap, sizeof(KcpSegment*)));
    std::free(kcp->snd_index);
    kcp->snd_index = index;
    kcp->snd_index_cap = index == nullptr ? 0 : cap;
    if (index == nullptr) return;
    for (KcpLink* p = kcp->snd_buf.next; p != &kcp->snd_buf; p = p->next) {
      index[Seg(p)->sn & (cap - 1)] = Seg(p);
    }
    return;
  }
  if (kcp->snd_index_cap > 0) kcp->snd_index[seg->sn & (kcp->snd_index_cap - 1)] = seg;
}

void ParseAck(KcpControlBlock* kcp, uint32_t sn) {
  if (Diff(sn, kcp->snd_una) < 0 || Diff(sn, kcp->snd_nxt) >= 0) return;
  KcpSegment* seg = nullptr;
  if (kcp->snd_index_cap > 0) {
    seg = kcp->snd_index[sn & (kcp->snd_index_cap - 1)];
  } else {
    KcpLink* p = FindBySn(&kcp->snd_buf, sn);
    if (p != &kcp->snd_buf) seg = Seg(p);
  }
  if (seg != nullptr && seg->sn == sn) {
    IndexForget(kcp, seg);
    QueueDel(&seg->link);
    ReturnSendSegment(kcp, seg);
    kcp->nsnd_buf--;
  }
}

void ParseUna(KcpControlBlock* kcp, uint32_t una) {
  // An una beyond what was ever sent is a lie; believing it would drop segments in
  // flight that the peer never received.
  if (Diff(una, kcp->snd_nxt) > 0) return;
  while (!QueueEmpty(&kcp->snd_buf)) {
    KcpSegment* seg = Seg(kcp->snd_buf.next);
    if (Diff(una, seg->sn) <= 0) break;
    IndexForget(kcp, seg);
    QueueDel(&seg->link);
    ReturnSendSegment(kcp, seg);
    kcp->nsnd_buf--;
  }
}

uint32_t FastResendCount(const KcpControlBlock* kcp) {
  return kcp->fastresend > 0 ? static_cast<uint32_t>(kcp->fastresend) : 0xFFFFFFFFu;
}

void ParseFastack(KcpControlBlock* kcp, uint32_t sn) {
  if (Diff(sn, kcp->snd_una) < 0 || Diff(sn, kcp->snd_nxt) >= 0) return;
  uint32_t resend = FastResendCount(kcp);
  for (KcpLink* p = kcp->snd_buf.next; p != &kcp->snd_buf; p = p->next) {
    KcpSegment* seg = Seg(p);
    if (Diff(sn, seg->sn) < 0) break;
    if (sn != seg->sn && ++seg->fastack >= resend) kcp->fast_due = 1;
  }
}

// Records an ack to send; when the list cannot grow the ack is dropped (the peer
// retransmits and is acknowledged later).
void AckPush(KcpControlBlock* kcp, uint32_t sn, uint32_t ts) {
  if (kcp->ackcount + 1 > kcp->ackblock) {
    // Capacity doubles from 8 pairs. If realloc fails, the old list is still valid and still owned
    // by the block, so the acks already recorded are kept.
    uint32_t block = kcp->ackblock == 0 ? kAckListFirst : kcp->ackblock * 2;
    void* grown = std::realloc(kcp->acklist, sizeof(uint32_t) * 2 * block);
    if (grown == nullptr) return;
    kcp->acklist = static_cast<uint32_t*>(grown);
    kcp->ackblock = block;
  }
  kcp->acklist[kcp->ackcount * 2] = sn;
  kcp->acklist[kcp->ackcount * 2 + 1] = ts;
  kcp->ackcount++;
}

// Takes over seg: stores it in rcv_buf in sn order or frees it.
void ParseData(KcpControlBlock* kcp, KcpSegment* seg) {
  uint32_t sn = seg->sn;
  if (Diff(sn, kcp->rcv_nxt + kcp->rcv_wnd) >= 0 || Diff(sn, kcp->rcv_nxt) < 0) {
    std::free(seg);
    return;
  }
  KcpLink* p = FindBySn(&kcp->rcv_buf, sn);
  if (p != &kcp->rcv_buf && Seg(p)->sn == sn) {
    std::free(seg);
  } else {
    QueueAddAfter(&seg->link, p->prev);
    kcp->nrcv_buf++;
    kcp->rcv_bytes += sizeof(KcpSegment) + seg->len;
  }
  MoveReadySegments(kcp);
}

}  // namespace

KcpControlBlock* kcp_create(uint32_t conv, void* user) {
  // The zero fill matters: callbacks, acklist, logmask, stream, nodelay, nocwnd and cwnd get no
  // other initial value here.
  auto* kcp = static_cast<KcpControlBlock*>(std::calloc(1, sizeof(KcpControlBlock)));
  if (kcp == nullptr) return nullptr;
  kcp->buffer = static_cast<char*>(std::malloc(BufferSize(kMtuDefault)));
  if (kcp->buffer == nullptr) {
    std::free(kcp);
    return nullptr;
  }
  kcp->conv = conv;
  kcp->user = user;
  kcp->snd_wnd = kWndSnd;
  kcp->rcv_wnd = kWndRcv;
  kcp->rmt_wnd = kWndRcv;
  kcp->mtu = kMtuDefault;
  kcp->mss = kcp->mtu - kHeaderSize;
  kcp->rx_rto = kRtoDefault;
  kcp->rx_minrto = kRtoMin;
  kcp->interval = kIntervalDefault;
  kcp->ts_flush = kIntervalDefault;
  kcp->ssthresh = kThreshInit;
  kcp->dead_link = kDeadLink;
  QueueInit(&kcp->snd_queue);
  QueueInit(&kcp->rcv_queue);
  QueueInit(&kcp->snd_buf);
  QueueInit(&kcp->rcv_buf);
  return kcp;
}

void kcp_release(KcpControlBlock* kcp) {
  if (kcp == nullptr) return;
  FreeQueue(&kcp->snd_buf);
  FreeQueue(&kcp->rcv_buf);
  FreeQueue(&kcp->snd_queue);
  FreeQueue(&kcp->rcv_queue);
  std::free(kcp->snd_index);
  FreeList(kcp->send_spare);
  FreeList(kcp->send_returned);
  std::free(kcp->buffer);
  std::free(kcp->acklist);
  std::free(kcp);
}

int kcp_send(KcpControlBlock* kcp, const char* buf, int len, int /*priority*/) {
  if (len < 0) return -1;
  uint32_t left = static_cast<uint32_t>(len);

  if (kcp->stream != 0 && !QueueEmpty(&kcp->snd_queue)) {
    KcpSegment* old = Seg(kcp->snd_queue.prev);
    if (old->len < kcp->mss) {
      uint32_t extend = kcp->mss - old->len;
      if (extend > left) extend = left;
      KcpSegment* seg = SegmentNew(old->len + extend);
      if (seg == nullptr) return -2;
      QueueAddTail(&seg->link, &kcp->snd_queue);
      std::memcpy(seg->data(), old->data(), old->len);
      if (buf != nullptr) {
        std::memcpy(seg->data() + old->len, buf, extend);
        buf += extend;
      }
      seg->len = old->len + extend;
      seg->frg = 0;
      left -= extend;
      QueueDel(&old->link);
      std::free(old);
    }
    if (left == 0) return 0;
  }

  uint32_t count = left <= kcp->mss ? 1 : (left + kcp->mss - 1) / kcp->mss;
  if (count > kMaxFragments) return -2;
  if (count == 0) count = 1;

  for (uint32_t i = 0; i < count; ++i) {
    uint32_t size = left > kcp->mss ? kcp->mss : left;
    KcpSegment* seg = SendSegmentNew(kcp, size);
    if (seg == nullptr) return -2;
    if (buf != nullptr && left > 0) std::memcpy(seg->data(), buf, size);
    seg->len = size;
    seg->frg = kcp->stream == 0 ? count - i - 1 : 0;
    QueueAddTail(&seg->link, &kcp->snd_queue);
    kcp->nsnd_que++;
    if (buf != nullptr) buf += size;
    left -= size;
  }
  return 0;
}

int kcp_recv(KcpControlBlock* kcp, char* buf, int len) {
  if (QueueEmpty(&kcp->rcv_queue)) return -1;
  bool peek = len < 0;
  uint32_t room = peek ? 0u - static_cast<uint32_t>(len) : static_cast<uint32_t>(len);

  KcpSegment* first = Seg(kcp->rcv_queue.next);
  uint64_t size = 0;
  if (first->frg == 0) {
    size = first->len;
  } else {
    if (kcp->nrcv_que < first->frg + 1) return -2;
    for (KcpLink* p = kcp->rcv_queue.next; p != &kcp->rcv_queue; p = p->next) {
      KcpSegment* seg = Seg(p);
      size += seg->len;
      if (seg->frg == 0) break;
    }
  }
  if (size > room) return -3;

  bool recover = kcp->nrcv_que >= kcp->rcv_wnd;
  char* out = buf;
  for (KcpLink* p = kcp->rcv_queue.next; p != &kcp->rcv_queue;) {
    KcpSegment* seg = Seg(p);
    p = p->next;
    if (out != nullptr) {
      std::memcpy(out, seg->data(), seg->len);
      out += seg->len;
    }
    uint32_t fragment = seg->frg;
    if (kcp_can_log(kcp, kKcpLogRecv)) kcp_log(kcp, kKcpLogRecv, "recv sn=%lu", (unsigned long)seg->sn);
    if (!peek) {
      QueueDel(&seg->link);
      kcp->rcv_bytes -= sizeof(KcpSegment) + seg->len;
      std::free(seg);
      kcp->nrcv_que--;
    }
    if (fragment == 0) break;
  }

  MoveReadySegments(kcp);
  if (kcp->nrcv_que < kcp->rcv_wnd && recover) kcp->probe |= kAskTell;
  return static_cast<int>(size);
}

int kcp_input(KcpControlBlock* kcp, const char* data, int size) {
  if (data == nullptr || size < kHeaderSize) return -1;
  uint32_t old_una = kcp->snd_una;
  uint32_t maxack = 0;
  bool acked = false;

  if (kcp_can_log(kcp, kKcpLogInput)) kcp_log(kcp, kKcpLogInput, "[RI] %d bytes", size);

  uint32_t left = static_cast<uint32_t>(size);
  // One datagram may carry several segments back to back; a remainder shorter than a header is
  // ignored.
  while (left >= static_cast<uint32_t>(kHeaderSize)) {
    kcp_format::Header h = kcp_format::DecodeHeader(data);
    data += kHeaderSize;
    left -= kHeaderSize;
    if (h.conv != kcp->conv) return -1;
    if (h.len > left) return -2;
    if (h.cmd != kcp_format::kCmdPush && h.cmd != kcp_format::kCmdAck &&
        h.cmd != kcp_format::kCmdWindowAsk && h.cmd != kcp_format::kCmdWindowTell) {
      return -3;
    }

    // Every command carries the peer's window and una, so plain data segments acknowledge too,
    // even when separate acks are lost.
    kcp->rmt_wnd = h.wnd;
    ParseUna(kcp, h.una);
    ShrinkBuf(kcp);

    if (h.cmd == kcp_format::kCmdAck) {
      // An ack echoes the ts of the push it answers, and that ts came from this side's clock, so
      // the difference is the round trip. A ts ahead of the clock gives a negative value and no
      // sample.
      int32_t rtt = Diff(kcp->current, h.ts);
      if (rtt >= 0) UpdateAck(kcp, rtt);
      ParseAck(kcp, h.sn);
      ShrinkBuf(kcp);
      if (!acked) {
        acked = true;
        maxack = h.sn;
      } else if (Diff(h.sn, maxack) > 0) {
        maxack = h.sn;
      }
      if (kcp_can_log(kcp, kKcpLogInAck)) {
        kcp_log(kcp, kKcpLogInData, "input ack: sn=%lu rtt=%ld rto=%ld", (unsigned long)h.sn,
                long(rtt), long(kcp->rx_rto));
      }
    } else if (h.cmd == kcp_format::kCmdPush) {
      if (kcp_can_log(kcp, kKcpLogInData)) {
        kcp_log(kcp, kKcpLogInData, "input psh: sn=%lu ts=%lu", (unsigned long)h.sn,
                (unsigned long)h.ts);
      }
      if (Diff(h.sn, kcp->rcv_nxt + kcp->rcv_wnd) < 0) {
        // Segments below rcv_nxt are acknowledged again although their data is dropped: the
        // earlier ack may have been lost, and the peer resends until one arrives. Segments beyond
        // the window get no ack, so the peer keeps them.
        AckPush(kcp, h.sn, h.ts);
        if (Diff(h.sn, kcp->rcv_nxt) >= 0) {
          // Without memory the segment is dropped; the peer sends it again.
          KcpSegment* seg = SegmentNew(h.len);
          if (seg != nullptr) {
            seg->conv = h.conv;
            seg->cmd = h.cmd;
            seg->frg = h.frg;
            seg->wnd = h.wnd;
            seg->ts = h.ts;
            seg->sn = h.sn;
            seg->una = h.una;
            seg->len = h.len;
            if (h.len > 0) std::memcpy(seg->data(), data, h.len);
            ParseData(kcp, seg);
          }
        }
      }
    } else if (h.cmd == kcp_format::kCmdWindowAsk) {
      kcp->probe |= kAskTell;
      if (kcp_can_log(kcp, kKcpLogInProbe)) kcp_log(kcp, kKcpLogInProbe, "input probe");
    } else {
      if (kcp_can_log(kcp, kKcpLogInWins)) {
        kcp_log(kcp, kKcpLogInWins, "input wins: %lu", (unsigned long)h.wnd);
      }
    }

    data += h.len;
    left -= h.len;
  }

  if (acked) ParseFastack(kcp, maxack);

  // The window grows only when this datagram moved snd_una. Below ssthresh it gains one segment
  // per call; above it, incr gathers bytes until they cover another segment. With mss 1376, cwnd 4
  // and incr 5504, the first call adds 344 + 86 = 430, and cwnd becomes 5 on the fourth.
  if (Diff(kcp->snd_una, old_una) > 0 && kcp->cwnd < kcp->rmt_wnd) {
    uint32_t mss = kcp->mss;
    if (kcp->cwnd < kcp->ssthresh) {
      kcp->cwnd++;
      kcp->incr += mss;
    } else {
      if (kcp->incr < mss) kcp->incr = mss;
      kcp->incr += (mss * mss) / kcp->incr + (mss / 16);
      if ((kcp->cwnd + 1) * mss <= kcp->incr) kcp->cwnd++;
    }
    if (kcp->cwnd > kcp->rmt_wnd) {
      kcp->cwnd = kcp->rmt_wnd;
      kcp->incr = kcp->rmt_wnd * mss;
    }
  }
  return 0;
}

void kcp_flush(KcpControlBlock* kcp) {
  if (kcp->updated == 0) return;
  uint32_t current = kcp->current;
  char* buffer = kcp->buffer;
  char* ptr = buffer;
  auto pending = [&] { return static_cast<int>(ptr - buffer); };
  auto make_room = [&](uint32_t need) {
    if (static_cast<uint32_t>(pending()) + need > kcp->mtu) {
      Output(kcp, buffer, pending());
      ptr = buffer;
    }
  };

  KcpSegment seg{};
  seg.conv = kcp->conv;
  seg.cmd = kcp_format::kCmdAck;
  seg.wnd = FreeReceiveWindow(kcp);
  seg.una = kcp->rcv_nxt;

  for (uint32_t i = 0; i < kcp->ackcount; ++i) {
    make_room(kHeaderSize);
    seg.sn = kcp->acklist[i * 2];
    seg.ts = kcp->acklist[i * 2 + 1];
    ptr = EncodeSegment(ptr, &seg);
  }
  kcp->ackcount = 0;

  if (kcp->rmt_wnd == 0) {
    if (kcp->probe_wait == 0) {
      kcp->probe_wait = kProbeInit;
      kcp->ts_probe = current + kcp->probe_wait;
    } else if (Diff(current, kcp->ts_probe) >= 0) {
      if (kcp->probe_wait < kProbeInit) kcp->probe_wait = kProbeInit;
      kcp->probe_wait += kcp->probe_wait / 2;
      if (kcp->probe_wait > kProbeLimit) kcp->probe_wait = kProbeLimit;
      kcp->ts_probe = current + kcp->probe_wait;
      kcp->probe |= kAskSend;
    }
  } else {
    kcp->ts_probe = 0;
    kcp->probe_wait = 0;
  }

  if (kcp->probe & kAskSend) {
    seg.cmd = kcp_format::kCmdWindowAsk;
    make_room(kHeaderSize);
    ptr = EncodeSegment(ptr, &seg);
  }
  if (kcp->probe & kAskTell) {
    seg.cmd = kcp_format::kCmdWindowTell;
    make_room(kHeaderSize);
    ptr = EncodeSegment(ptr, &seg);
  }
  kcp->probe = 0;

  uint32_t window = kcp->snd_wnd < kcp->rmt_wnd ? kcp->snd_wnd : kcp->rmt_wnd;
  if (kcp->nocwnd == 0 && kcp->cwnd < window) window = kcp->cwnd;

  // Segments already in flight need a look only when one may be due; else the walk
  // starts at the first one moved in below.
  bool walk_all = kcp->fast_due != 0 || Diff(current, kcp->resend_floor) >= 0;
  KcpLink* last_old = kcp->snd_buf.prev;

  while (Diff(kcp->snd_nxt, kcp->snd_una + window) < 0 && !QueueEmpty(&kcp->snd_queue)) {
    KcpSegment* fresh = Seg(kcp->snd_queue.next);
    QueueDel(&fresh->link);
    QueueAddTail(&fresh->link, &kcp->snd_buf);
    kcp->nsnd_que--;
    kcp->nsnd_buf++;
    fresh->conv = kcp->conv;
    fresh->cmd = kcp_format::kCmdPush;
    fresh->wnd = seg.wnd;
    fresh->ts = current;
    fresh->sn = kcp->snd_nxt++;
    IndexAdd(kcp, fresh);
    fresh->una = kcp->rcv_nxt;
    fresh->resendts = current;
    fresh->rto = kcp->rx_rto;
    fresh->fastack = 0;
    fresh->xmit = 0;
  }

  uint32_t resent = FastResendCount(kcp);
  uint32_t rtomin = kcp->nodelay == 0 ? (kcp->rx_rto >> 3) : 0;
  bool change = false;
  bool lost = false;

  // Far enough ahead that any segment's resend time comes before it.
  uint32_t floor = walk_all ? current + 0x40000000u : kcp->resend_floor;
  if (walk_all) kcp->fast_due = 0;
  for (KcpLink* p = walk_all ? kcp->snd_buf.next : last_old->next; p != &kcp->snd_buf; p = p->next) {
    KcpSegment* segment = Seg(p);
    bool send = false;
    if (segment->xmit == 0) {
      send = true;
      segment->xmit++;
      segment->rto = kcp->rx_rto;
      segment->resendts = current + segment->rto + rtomin;
    } else if (Diff(current, segment->resendts) >= 0) {
      send = true;
      segment->xmit++;
      kcp->xmit++;
      if (kcp->nodelay == 0) {
        segment->rto += kcp->rx_rto;
      } else {
        segment->rto += kcp->rx_rto / 2;
      }
      segment->resendts = current + segment->rto;
      lost = true;
    } else if (segment->fastack >= resent) {
      send = true;
      segment->xmit++;
      segment->fastack = 0;
      segment->resendts = current + segment->rto;
      change = true;
    }
    if (send) {
      segment->ts = current;
      segment->wnd = seg.wnd;
      segment->una = kcp->rcv_nxt;
      make_room(kHeaderSize + segment->len);
      ptr = EncodeSegment(ptr, segment);
      if (segment->len > 0) {
        std::memcpy(ptr, segment->data(), segment->len);
        ptr += segment->len;
      }
      if (segment->xmit >= kcp->dead_link) kcp->state = 0xFFFFFFFFu;
    }
    if (Diff(segment->resendts, floor) < 0) floor = segment->resendts;
    if (segment->fastack >= resent) kcp->fast_due = 1;
  }
  kcp->resend_floor = floor;

  Output(kcp, buffer, pending());

  if (change) {
    uint32_t inflight = kcp->snd_nxt - kcp->snd_una;
    kcp->ssthresh = inflight / 2;
    if (kcp->ssthresh < kThreshMin) kcp->ssthresh = kThreshMin;
    kcp->cwnd = kcp->ssthresh + resent;
    kcp->incr = kcp->cwnd * kcp->mss;
  }
  if (lost) {
    kcp->ssthresh = window / 2;
    if (kcp->ssthresh < kThreshMin) kcp->ssthresh = kThreshMin;
    kcp->cwnd = 1;
    kcp->incr = kcp->mss;
  }
  if (kcp->cwnd < 1) {
    kcp->cwnd = 1;
    kcp->incr = kcp->mss;
  }
}

void kcp_update(KcpControlBlock* kcp, uint32_t current) {
  kcp->current = current;
  if (kcp->updated == 0) {
    kcp->updated = 1;
    kcp->ts_flush = current;
  }
  int32_t slap = Diff(current, kcp->ts_flush);
  // A clock that jumped 10000 or more either way restarts the schedule, instead of leaving the
  // block silent until the old time comes round.
  if (slap >= 10000 || slap < -10000) {
    kcp->ts_flush = current;
    slap = 0;
  }
  if (slap >= 0) {
    kcp->ts_flush += kcp->interval;
    // Missed intervals are skipped, not made up. With interval 100, ts_flush 1000 and current
    // 1350, the step to 1100 is still past, so the next flush is set to 1450 and only one runs
    // now.
    if (Diff(current, kcp->ts_flush) >= 0) kcp->ts_flush = current + kcp->interval;
    kcp_flush(kcp);
  }
}

uint32_t kcp_check(const KcpControlBlock* kcp, uint32_t current) {
  if (kcp->updated == 0) return current;
  uint32_t ts_flush = kcp->ts_flush;
  int32_t slap = Diff(current, ts_flush);
  if (slap >= 10000 || slap < -10000) ts_flush = current;
  if (Diff(current, ts_flush) >= 0) return current;

  uint32_t tm_flush = static_cast<uint32_t>(Diff(ts_flush, current));
  uint32_t tm_flush_or_interval = tm_flush < kcp->interval ? tm_flush : kcp->interval;
  // No segment is due before the floor: when that is after the next flush, the segments
  // cannot change the answer.
  if (Diff(kcp->resend_floor, current) >= static_cast<int32_t>(tm_flush_or_interval)) {
    return current + tm_flush_or_interval;
  }
  uint32_t tm_packet = 0xFFFFFFFFu;
  for (const KcpLink* p = kcp->snd_buf.next; p != &kcp->snd_buf; p = p->next) {
    const auto* seg = reinterpret_cast<const KcpSegment*>(p);
    int32_t diff = Diff(seg->resendts, current);
    if (diff <= 0) return current;
    if (static_cast<uint32_t>(diff) < tm_packet) tm_packet = static_cast<uint32_t>(diff);
  }
  uint32_t minimal = tm_packet < tm_flush ? tm_packet : tm_flush;
  if (minimal >= kcp->interval) minimal = kcp->interval;
  return current + minimal;
}

int kcp_set_mtu(KcpControlBlock* kcp, int mtu) {
  if (mtu < 50) return -1;
  // The new buffer is obtained before any field changes, so a failure leaves mtu, mss and buffer
  // consistent.
  auto* buffer = static_cast<char*>(std::malloc(BufferSize(static_cast<uint32_t>(mtu))));
  if (buffer == nullptr) return -2;
  kcp->mtu = static_cast<uint32_t>(mtu);
  kcp->mss = kcp->mtu - kHeaderSize;
  std::free(kcp->buffer);
  kcp->buffer = buffer;
  return 0;
}

int kcp_set_wndsize(KcpControlBlock* kcp, int snd, int rcv) {
  if (kcp == nullptr) return 0;
  if (snd > 0) kcp->snd_wnd = static_cast<uint32_t>(snd);
  if (rcv > 0) kcp->rcv_wnd = static_cast<uint32_t>(rcv);
  return 0;
}

int kcp_set_nodelay(KcpControlBlock* kcp, int nodelay, int interval, int resend, int nc) {
  if (nodelay >= 0) {
    kcp->nodelay = static_cast<uint32_t>(nodelay);
    kcp->rx_minrto = nodelay != 0 ? kRtoNodelay : kRtoMin;
  }
  if (interval >= 0) {
    if (interval > 5000) interval = 5000;
    if (interval < 10) interval = 10;
    kcp->interval = static_cast<uint32_t>(interval);
  }
  if (resend >= 0) {
    kcp->fastresend = resend;
    kcp->fast_due = 1;  // segments in flight are measured against the new count
  }
  if (nc >= 0) kcp->nocwnd = nc;
  return 0;
}

int kcp_get_waitsnd(const KcpControlBlock* kcp) {
  // Moving a segment from snd_queue to snd_buf leaves the sum unchanged; only acknowledgement
  // lowers it, so it can serve as a measure of backlog.
  return static_cast<int>(kcp->nsnd_buf + kcp->nsnd_que);
}

uint32_t kcp_get_conv(const void* datagram) {
  return coding::Get32LE(static_cast<const char*>(datagram));
}

bool kcp_can_log(const KcpControlBlock* kcp, int mask) {
  return (mask & kcp->logmask) != 0 && kcp->writelog != nullptr;
}

void kcp_log(KcpControlBlock* kcp, int mask, const char* fmt, ...) {
  if (!kcp_can_log(kcp, mask)) return;
  char line[1024];
  va_list args;
  va_start(args, fmt);
  // Output is cut to 1023 characters plus the terminator, so a long message is shortened.
  std::vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  kcp->writelog(line, kcp, kcp->user);
}
