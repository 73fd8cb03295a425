#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "fennet/plat/sockaddr_posix.h"
#include "fennet/plat/udp_batch.h"

namespace fennet::plat {

namespace {

constexpr int kMaxMessages = 64;  // per sendmmsg / recvmmsg
// One segmented send: the kernel's segment limit, and the largest UDP payload.
constexpr int kMaxSegments = 64;
constexpr size_t kMaxUdpPayload = 65507;
// Larger datagrams go alone: a segment over the path MTU is refused where a lone
// datagram would be fragmented.
constexpr size_t kMaxSegmentSize = 1400;
// A coalesced receive holds at most this many datagrams, of at most this many bytes.
constexpr int kMaxCoalesced = 64;
constexpr size_t kCoalescedBytes = 65536;

// Offload per socket number; numbers past the table go without.
constexpr int kTracked = 1 << 16;
enum : uint8_t { kGso = 1, kGro = 2 };
std::atomic<uint8_t> g_offload[kTracked];

uint8_t OffloadOf(Socket s) {
  return s >= 0 && s < kTracked ? g_offload[s].load(std::memory_order_relaxed) : 0;
}

void SayOnce(std::atomic<bool>& said, const char* what, int err) {
  if (!said.exchange(true)) std::fprintf(stderr, "%s: %s; going without it\n", what, strerror(err));
}

std::atomic<bool> g_said_gso{false}, g_said_gro{false};
constexpr const char* kGsoText = "UDP segmentation offload";
constexpr const char* kGroText = "UDP receive offload";

bool SameEndpoint(Ipv4Endpoint a, Ipv4Endpoint b) { return a.addr == b.addr && a.port == b.port; }

int SendPlain(Socket s, const SendItem* items, int count) {
  mmsghdr msgs[kMaxMessages];
  iovec iov[kMaxMessages];
  sockaddr_in to[kMaxMessages];
  int done = 0, sent = 0;
  while (done < count) {
    int n = count - done < kMaxMessages ? count - done : kMaxMessages;
    for (int i = 0; i < n; ++i) {
      const SendItem& item = items[done + i];
      to[i] = ToSockaddr(item.to);
      iov[i] = iovec{const_cast<char*>(item.data), item.len};
      msgs[i] = mmsghdr{};
      msgs[i].msg_hdr.msg_name = &to[i];
      msgs[i].msg_hdr.msg_namelen = sizeof to[i];
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    int r = sendmmsg(s, msgs, static_cast<unsigned>(n), MSG_NOSIGNAL);
    if (r <= 0) {
      ++done;  // the first could not go: skipped
      continue;
    }
    done += r;
    sent += r;
  }
  return sent;
}

// How many datagrams from items[0] go as one segmented send: those of the first's size
// to the first's address, and one shorter behind them.
int RunLength(const SendItem* items, int count) {
  size_t size = items[0].len;
  if (size == 0 || size > kMaxSegmentSize) return 1;
  int limit = static_cast<int>(kMaxUdpPayload / size);
  if (limit > kMaxSegments) limit = kMaxSegments;
  if (limit > count) limit = count;
  int n = 1;
  while (n < limit && items[n].len == size && SameEndpoint(items[n].to, items[0].to)) ++n;
  if (n < limit && items[n].len > 0 && items[n].len < size && SameEndpoint(items[n].to, items[0].to)) ++n;
  return n;
}

int SendSegmented(Socket s, const SendItem* items, int count) {
  constexpr int kMaxIov = 1024;
  mmsghdr msgs[kMaxMessages];
  sockaddr_in to[kMaxMessages];
  int runs[kMaxMessages];
  alignas(cmsghdr) char control[kMaxMessages][CMSG_SPACE(sizeof(uint16_t))];
  iovec iov[kMaxIov];
  int done = 0, sent = 0;
  while (done < count) {
    int m = 0, at = done, used = 0;
    for (; at < count && m < kMaxMessages && used + kMaxSegments <= kMaxIov; ++m) {
      int run = RunLength(items + at, count - at);
      iovec* v = &iov[used];
      used += run;
      for (int i = 0; i < run; ++i) v[i] = iovec{const_cast<char*>(items[at + i].data), items[at + i].len};
      to[m] = ToSockaddr(items[at].to);
      msgs[m] = mmsghdr{};
      msghdr& h = msgs[m].msg_hdr;
      h.msg_name = &to[m];
      h.msg_namelen = sizeof to[m];
      h.msg_iov = v;
      h.msg_iovlen = static_cast<size_t>(run);
      if (run > 1) {
        h.msg_control = control[m];
        h.msg_controllen = sizeof control[m];
        cmsghdr* c = CMSG_FIRSTHDR(&h);
        c->cmsg_level = SOL_UDP;
        c->cmsg_type = UDP_SEGMENT;
        c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
        uint16_t size = static_cast<uint16_t>(items[at].len);
        std::memcpy(CMSG_DATA(c), &size, sizeof size);
      }
      runs[m] = run;
      at += run;
    }
    int r = sendmmsg(s, msgs, static_cast<unsigned>(m), MSG_NOSIGNAL);
    if (r <= 0) {
      int err = errno;
      if (runs[0] > 1 && (err == EIO || err == EINVAL)) {
        // The kernel or the device cannot segment after all: this socket stops trying.
        g_offload[s].fetch_and(static_cast<uint8_t>(~kGso), std::memory_order_relaxed);
        SayOnce(g_said_gso, kGsoText, err);
        return sent + SendPlain(s, items + done, count - done);
      }
      done += runs[0];  // the first could not go: skipped
      continue;
    }
    for (int i = 0; i < r; ++i) {
      done += runs[i];
      sent += runs[i];
    }
  }
  return sent;
}

int RecvPlain(Socket s, RecvSlot* slots, int count) {
  mmsghdr msgs[kMaxMessages];
  iovec iov[kMaxMessages];
  sockaddr_in from[kMaxMessages];
  if (count > kMaxMessages) count = kMaxMessages;
  for (int i = 0; i < count; ++i) {
    iov[i] = iovec{slots[i].buf, slots[i].cap};
    msgs[i] = mmsghdr{};
    msgs[i].msg_hdr.msg_name = &from[i];
    msgs[i].msg_hdr.msg_namelen = sizeof from[i];
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
  }
  int n = recvmmsg(s, msgs, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
  if (n < 0) return -errno;
  for (int i = 0; i < n; ++i) {
    slots[i].truncated = (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
    slots[i].len = static_cast<int>(msgs[i].msg_len > slots[i].cap ? slots[i].cap : msgs[i].msg_len);
    slots[i].from = FromSockaddr(from[i]);
  }
  return n;
}

// Splits one received buffer, coalesced or not, into slots from *n on. The datagrams past
// the last slot are lost, as a full receive buffer would lose them.
void SplitInto(const char* data, const msghdr& h, size_t total, RecvSlot* slots, int count, int* n) {
  size_t size = total;
  for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(const_cast<msghdr*>(&h), c)) {
    if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
      int segment = 0;
      std::memcpy(&segment, CMSG_DATA(c), sizeof segment);
      if (segment > 0) size = static_cast<size_t>(segment);
    }
  }
  Ipv4Endpoint from = FromSockaddr(*static_cast<const sockaddr_in*>(h.msg_name));
  size_t off = 0;
  do {
    if (*n == count) return;
    size_t len = total - off < size ? total - off : size;
    RecvSlot& slot = slots[(*n)++];
    size_t kept = len < slot.cap ? len : slot.cap;
    std::memcpy(slot.buf, data + off, kept);
    slot.len = static_cast<int>(kept);
    slot.truncated = kept < len || (size == total && (h.msg_flags & MSG_TRUNC) != 0);
    slot.from = from;
    off += len;
  } while (off < total);
}

// Each buffer read may hold up to kMaxCoalesced datagrams, so each receive asks for as many
// buffers as there are free slots for (one when none is filled yet), and the reads end once
// a receive finds the socket dry.
int RecvCoalesced(Socket s, RecvSlot* slots, int count) {
  constexpr int kBuffers = 4;
  thread_local std::unique_ptr<char[]> buffer;
  if (buffer == nullptr) buffer.reset(new char[kBuffers * kCoalescedBytes]);
  mmsghdr msgs[kBuffers];
  iovec iov[kBuffers];
  sockaddr_in from[kBuffers];
  alignas(cmsghdr) char control[kBuffers][CMSG_SPACE(sizeof(int))];
  int n = 0;
  for (;;) {
    int room = (count - n) / kMaxCoalesced;
    if (n == 0 && room == 0) room = 1;
    if (room == 0) break;
    if (room > kBuffers) room = kBuffers;
    for (int i = 0; i < room; ++i) {
      iov[i] = iovec{buffer.get() + static_cast<size_t>(i) * kCoalescedBytes, kCoalescedBytes};
      msgs[i] = mmsghdr{};
      msghdr& h = msgs[i].msg_hdr;
      h.msg_name = &from[i];
      h.msg_namelen = sizeof from[i];
      h.msg_iov = &iov[i];
      h.msg_iovlen = 1;
      h.msg_control = control[i];
      h.msg_controllen = sizeof control[i];
    }
    int r = recvmmsg(s, msgs, static_cast<unsigned>(room), MSG_DONTWAIT, nullptr);
    if (r < 0) return n > 0 ? n : -errno;
    for (int i = 0; i < r; ++i) {
      SplitInto(static_cast<const char*>(iov[i].iov_base), msgs[i].msg_hdr, msgs[i].msg_len, slots, count, &n);
    }
    if (r < room) break;
  }
  return n;
}

}  // namespace

int EnableUdpOffload(Socket s) {
  if (s < 0 || s >= kTracked) return -EBADF;
  uint8_t on = 0;
  int size = 0;
  socklen_t len = sizeof size;
  // The segment size option is only read: each send gives its own.
  if (getsockopt(s, SOL_UDP, UDP_SEGMENT, &size, &len) == 0) {
    on |= kGso;
  } else {
    SayOnce(g_said_gso, kGsoText, errno);
  }
  int one = 1;
  int err = 0;
  if (setsockopt(s, SOL_UDP, UDP_GRO, &one, sizeof one) == 0) {
    on |= kGro;
  } else {
    err = errno;
    SayOnce(g_said_gro, kGroText, err);
  }
  g_offload[s].store(on, std::memory_order_relaxed);
  return on != 0 ? 0 : -err;
}

void ForgetUdpOffload(Socket s) {
  if (s >= 0 && s < kTracked) g_offload[s].store(0, std::memory_order_relaxed);
}

int SendUdpBatch(Socket s, const SendItem* items, int count) {
  return (OffloadOf(s) & kGso) != 0 ? SendSegmented(s, items, count) : SendPlain(s, items, count);
}

int RecvUdpBatch(Socket s, RecvSlot* slots, int count) {
  if (count <= 0) return 0;
  return (OffloadOf(s) & kGro) != 0 ? RecvCoalesced(s, slots, count) : RecvPlain(s, slots, count);
}

}  // namespace fennet::plat
