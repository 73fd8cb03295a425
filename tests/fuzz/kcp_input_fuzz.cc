// kcp_input with datagrams from outside. Input: one settings byte, then datagrams, each
// behind a 2-byte little-endian length. Between datagrams the clock moves, whole
// messages are read, and the engine's queues must stay within their windows.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fennet/src/kcp.h"

namespace {

constexpr uint32_t kConv = 0x01020304;

int CountRing(const KcpLink* head) {
  int n = 0;
  for (const KcpLink* p = head->next; p != head; p = p->next) ++n;
  return n;
}

void CheckInvariants(const KcpControlBlock* k) {
  bool ok = static_cast<uint32_t>(CountRing(&k->rcv_buf)) == k->nrcv_buf &&
            static_cast<uint32_t>(CountRing(&k->rcv_queue)) == k->nrcv_que &&
            static_cast<uint32_t>(CountRing(&k->snd_buf)) == k->nsnd_buf &&
            static_cast<uint32_t>(CountRing(&k->snd_queue)) == k->nsnd_que &&
            k->nrcv_buf <= k->rcv_wnd && k->nrcv_que <= k->rcv_wnd &&
            k->nsnd_buf <= k->snd_wnd && k->snd_nxt - k->snd_una <= k->snd_wnd &&
            k->rx_rto <= 60000 && static_cast<int32_t>(k->rx_rto) >= k->rx_minrto;
  if (!ok) std::abort();
}

int Discard(const char*, int len, KcpControlBlock*, void*) { return len; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t settings = data[0];
  ++data;
  --size;

  KcpControlBlock* kcp = kcp_create(kConv, nullptr);
  if (kcp == nullptr) return 0;
  kcp->output = Discard;
  if (settings & 1) {
    kcp_set_wndsize(kcp, 5120, 5120);
    kcp_set_nodelay(kcp, 1, 10, 2, 1);
    kcp_set_mtu(kcp, 470);
  }
  uint32_t now = (settings & 2) ? 0xFFFFFF00u : 1000;
  if (settings & 4) {
    // Data in flight, so that acks and una have something to act on.
    static const char payload[2000] = {};
    for (int i = 0; i < 5; ++i) kcp_send(kcp, payload, 100 + 400 * i, 0);
  }
  kcp_update(kcp, now);
  static std::vector<char> message(1 << 20);

  while (size >= 2) {
    size_t len = data[0] | (static_cast<size_t>(data[1]) << 8);
    data += 2;
    size -= 2;
    if (len > size) len = size;
    // An exact-size copy, so that any read past the datagram is caught.
    std::unique_ptr<char[]> datagram(new char[len == 0 ? 1 : len]);
    if (len > 0) std::memcpy(datagram.get(), data, len);
    data += len;
    size -= len;

    kcp_input(kcp, datagram.get(), static_cast<int>(len));
    CheckInvariants(kcp);
    now += 10;
    kcp_update(kcp, now);
    while (kcp_recv(kcp, message.data(), static_cast<int>(message.size())) >= 0) {
    }
    CheckInvariants(kcp);
  }
  kcp_release(kcp);
  return 0;
}
