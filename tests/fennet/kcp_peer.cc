/*
 * The context's callbacks record each message and event under mutex_ and then signal changed_, on
 * which the waiting helpers sleep. Queries return copies taken under the same lock, so a test can
 * examine them while more traffic arrives. Acknowledgements raise no such signal, so waiting for
 * them means polling the connection's send queue under the context's own mutex.
 */
#include "tests/fennet/kcp_peer.h"

#include <thread>

#include "fennet/src/connection.h"
#include "fennet/src/context.h"
#include "fennet/src/hash_map.h"
#include "fennet/src/kcp.h"

namespace kcp_test {

ArqSettings LoopbackSettings() {
  ArqSettings s = arq_default_settings();
  s.probe_addr = kLoopback;  // the probe's connect never leaves the machine
  // FENNET_UDP_OFFLOAD=0 runs the same cases with the kernel's batching off.
  s.udp_offload = arq_settings_from_environment().udp_offload;
  return s;
}

ArqAddr Ipv4(uint32_t host_order) {
  ArqAddr addr{};
  addr.family = ARQ_FAMILY_IPV4;
  addr.address.ipv4 = host_order;
  return addr;
}

bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  // The condition is tested before the clock, so it runs at least once, and one that holds late
  // still counts.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

KcpPeer::KcpPeer(uint8_t mode, const ArqSettings& settings, fennet::Env* env, uint16_t port,
                 std::function<void(KcpPeer&, const Message&)> on_message)
    : on_message_(std::move(on_message)) {
  // Every member is constructed before this call hands out the object's address. ctx() stays null
  // until the store at the end of the constructor.
  ArqContext* ctx = arq_context_create(mode, port, OnRecv, OnEvent, this, env, settings);
  if (ctx != nullptr) {
    fennet::Ipv4Endpoint local;
    // With port 0 the system picks one, so the real number is read back from the socket.
    if (ctx->env->LocalEndpoint(ctx->udp_sock, &local) == 0) port_ = local.port;
  }
  ctx_ = ctx;
}

KcpPeer::~KcpPeer() { Release(); }

void KcpPeer::Release() {
  // The exchange lets one caller take the pointer, and ctx() is already null while the release
  // runs.
  arq_release(ctx_.exchange(nullptr));
}

int KcpPeer::OnRecv(const char* data, int len, const ArqConnInfo* info, void* user) {
  auto* self = static_cast<KcpPeer*>(user);
  Message m{std::string(data, static_cast<size_t>(len)), *info};
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (info->id == 0) {
      self->raw_.push_back(m);
    } else {
      self->messages_[info->id].push_back(m);
    }
  }
  self->changed_.notify_all();
  // Called with the lock dropped, so the callback may use MessagesOf or CountEvents, which take
  // the same non-recursive mutex.
  if (self->on_message_) self->on_message_(*self, m);
  return 0;
}

int KcpPeer::OnEvent(int code, const ArqConnInfo* info, void* user) {
  auto* self = static_cast<KcpPeer*>(user);
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->events_.push_back(Event{code, *info});
  }
  self->changed_.notify_all();
  return 0;
}

std::vector<Event> KcpPeer::Events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

int KcpPeer::CountEvents(int code, uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const Event& e : events_) n += e.code == code && e.info.id == id;
  return n;
}

std::vector<Message> KcpPeer::MessagesOf(uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An id with no messages yet gets an empty entry and an empty result.
  return messages_[id];
}

std::vector<Message> KcpPeer::RawDatagrams() {
  std::lock_guard<std::mutex> lock(mutex_);
  return raw_;
}

bool KcpPeer::WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate runs with mutex_ held, so it must read the fields directly; calling CountEvents
  // from it would lock twice. WaitForEvent does its own counting for this reason.
  return changed_.wait_for(lock, deadline, pred);
}

bool KcpPeer::WaitForEvent(int code, uint32_t id, int count) {
  return WaitUntil([&] {
    int n = 0;
    for (const Event& e : events_) n += e.code == code && e.info.id == id;
    return n >= count;
  });
}

bool KcpPeer::WaitForMessages(uint32_t id, size_t count) {
  return WaitUntil([&] { return messages_[id].size() >= count; });
}

bool KcpPeer::WaitUntilAcked(uint32_t id) {
  return Eventually([&] {
    ArqContext* c = ctx();
    std::lock_guard<std::mutex> lock(c->mutex);
    auto* conn = static_cast<ArqConnection*>(hashmap_find(c->conns, static_cast<int32_t>(id)));
    // A missing connection or transport counts as not acknowledged, so the wait goes on until the
    // deadline and then fails.
    return conn != nullptr && conn->transport != nullptr &&
           kcp_get_waitsnd(static_cast<const KcpControlBlock*>(conn->transport)) == 0;
  });
}

}  // namespace kcp_test
