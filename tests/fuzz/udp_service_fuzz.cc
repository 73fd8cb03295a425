// The whole UDP service over the scripted platform: source 0 opens connection 7 with a
// proper hello, then the input scripts datagrams from four sources (source 0 and three
// others on other addresses), clock steps, service turns and sends by the application.
// After every step: the table, the send queues, the ack lists and the unread data stay
// within their bounds, and connection 7 is never held by a source other than source 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fennet/src/kcp.h"
#include "tests/fennet/scripted_context.h"

namespace {

constexpr uint32_t kHonestId = 7;
const fennet::Ipv4Endpoint kSources[4] = {
    {0x0A000002, 5000}, {0x0A000003, 5000}, {0x0A000004, 6000}, {0x0B000001, 5000}};

ArqSettings FuzzSettings() {
  ArqSettings s = arq_default_settings();
  s.max_conns = 16;
  s.max_conns_per_addr = 8;
  s.new_conns_per_second = 32;
  s.datagrams_per_pass = 64;
  s.max_acks = 256;
  s.max_unread_bytes = 64 * 1024;
  return s;
}

// Source 0's record ends only by its own close or reopen, or by idling; until then it
// stays the one under id 7.
bool Released(kcp_test::ScriptedContext& sc) {
  for (const auto& [code, info] : sc.log().events) {
    if (info.id == kHonestId && (code == ArqConnRemoteClose || code == ArqConnTimeOut)) return true;
  }
  return false;
}

void Check(kcp_test::ScriptedContext& sc, const ArqSettings& s, const ArqConnection* honest) {
  bool released = Released(sc);
  ArqContext* ctx = sc.ctx();
  std::lock_guard<std::mutex> lock(ctx->mutex);
  if (ctx->conns->keys->count > s.max_conns) std::abort();
  if (!released && hashmap_find(ctx->conns, kHonestId) != honest) std::abort();
  int64_t unread = 0;
  for (int32_t i = 0; i < ctx->conns->keys->count; ++i) {
    auto* key = static_cast<ArqMapKey*>(ctx->conns->keys->items[i]);
    auto* conn = static_cast<ArqConnection*>(hashmap_find(ctx->conns, key->int_key));
    if (conn == nullptr) std::abort();
    if (conn->id == ARQ_ID_UDP || conn->id == ARQ_ID_LISTENER) std::abort();
    if (conn->id == kHonestId && !released &&
        (conn != honest || conn->peer.address.ipv4 != kSources[0].addr ||
         conn->port != kSources[0].port)) {
      std::abort();
    }
    auto* block = static_cast<KcpControlBlock*>(conn->transport);
    if (block == nullptr) continue;
    // One datagram adds at most 1400 / 24 acknowledgements past the bound.
    if (block->ackcount > static_cast<uint32_t>(s.max_acks) + 60) std::abort();
    if (block->nsnd_que > 5120 + 64) std::abort();
    unread += static_cast<int64_t>(block->rcv_bytes);
  }
  if (unread != ctx->kcp_admission.unread_bytes) std::abort();
  // One datagram may bring up to a window of segments past the bound.
  if (unread > s.max_unread_bytes + int64_t{5120} * static_cast<int64_t>(sizeof(KcpSegment) + 1400)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ArqSettings s = FuzzSettings();
  kcp_test::ScriptedContext sc(s, 4096);
  sc.env().Queue(kSources[0], kcp_test::HelloSegment(s, kHonestId));
  sc.Turn();
  sc.Turn();
  const ArqConnection* honest = sc.Find(kHonestId);
  if (honest == nullptr) std::abort();

  size_t i = 0;
  auto byte = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
  while (i < size) {
    uint8_t op = byte();
    switch (op % 5) {
      case 0: {  // a datagram: source, length, bytes; a word of id 7 now and then
        const fennet::Ipv4Endpoint& from = kSources[(op >> 3) & 3];
        size_t len = byte();
        len = len * 8 + byte() % 8;
        std::string d(reinterpret_cast<const char*>(data + i), len < size - i ? len : size - i);
        i += d.size();
        if ((op & 0x80) && d.size() >= 4) {
          d[0] = static_cast<char>(kHonestId);
          d[1] = d[2] = d[3] = 0;
        }
        sc.env().Queue(from, d);
        break;
      }
      case 1: {  // a hello from a source, maybe for id 7
        const fennet::Ipv4Endpoint& from = kSources[(op >> 3) & 3];
        uint32_t id = (op & 0x80) ? kHonestId : byte();
        std::string d = kcp_test::HelloSegment(s, id, byte() % 4);
        if (op & 0x40) d += kcp_test::KcpSegment(id, 81, 1, 0, kcp_test::TokenBytes(s.close_token));
        sc.env().Queue(from, d);
        break;
      }
      case 2:
        sc.env().Advance(static_cast<uint32_t>(byte()) * 20);
        break;
      case 3: {  // the application sends on an id
        uint32_t id = (op & 0x80) ? kHonestId : byte();
        std::string m(static_cast<size_t>(byte()) * 50, 'a');
        arq_send(sc.ctx(), id, m.data(), static_cast<int>(m.size()));
        break;
      }
      default:
        sc.Turn();
        break;
    }
    sc.Turn();
    sc.env().TakeSent();
    Check(sc, s, honest);
  }
  return 0;
}
