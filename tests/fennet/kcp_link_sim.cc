/*
 * An engine's output callback lands in Carry, which adds the datagram to the digest, draws its
 * fate from the seeded generator and queues the copies in flight_ with a due time. Advance hands
 * over what has come due and then updates both engines, whose new output goes back into Carry.
 * Loss, duplication and jitter share one generator, so the order of the draws is part of what a
 * seed reproduces.
 */
#include "tests/fennet/kcp_link_sim.h"

#include <algorithm>
#include <stdexcept>

namespace fennet::test {

KcpLinkSim::KcpLinkSim(const LinkOptions& options)
    : options_(options), random_(options.seed), now_(options.start_clock) {
  a_ = kcp_create(options.conv, this);
  b_ = kcp_create(options.conv, this);
  if (a_ == nullptr || b_ == nullptr) throw std::runtime_error("kcp_create failed");
  a_->output = Output;
  b_->output = Output;
}

KcpLinkSim::~KcpLinkSim() {
  kcp_release(a_);
  kcp_release(b_);
}

void KcpLinkSim::UseConnectionSettings() {
  for (KcpControlBlock* k : {a_, b_}) {
    kcp_set_wndsize(k, 5120, 5120);
    kcp_set_nodelay(k, 1, 10, 2, 1);
    kcp_set_mtu(k, 470);
  }
}

// Reports the full length even when Carry drops the datagram, so the sending engine is not told of
// the loss.
int KcpLinkSim::Output(const char* buf, int len, KcpControlBlock* block, void* user) {
  static_cast<KcpLinkSim*>(user)->Carry(block, buf, len);
  return len;
}

void KcpLinkSim::Mix(const void* data, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    digest_ = (digest_ ^ static_cast<const unsigned char*>(data)[i]) * 1099511628211ull;
  }
}

void KcpLinkSim::Carry(KcpControlBlock* from, const char* buf, int len) {
  ++sent_;
  uint32_t head[3] = {now_, from == a_ ? 1u : 2u, static_cast<uint32_t>(len)};
  // Digested before the loss draw, so a dropped datagram counts too, and a duplicated one counts
  // once.
  Mix(head, sizeof head);
  Mix(buf, static_cast<size_t>(len));
  std::uniform_real_distribution<double> chance(0, 1);
  if (chance(random_) < options_.loss) {
    ++dropped_;
    return;
  }
  int copies = chance(random_) < options_.duplicate ? 2 : 1;
  for (int i = 0; i < copies; ++i) {
    // With jitter_ms 20 the remainder is 0 to 20; without jitter nothing is drawn here.
    uint32_t jitter = options_.jitter_ms == 0
                          ? 0
                          : static_cast<uint32_t>(random_() % (options_.jitter_ms + 1));
    flight_.push_back(InFlight{now_ + options_.delay_ms + jitter, order_++, from == a_,
                               std::string(buf, static_cast<size_t>(len))});
  }
}

void KcpLinkSim::Advance(uint32_t ms) {
  for (uint32_t step = 0; step < ms; ++step) {
    ++now_;
    std::vector<InFlight> due;
    // The signed difference keeps the order across the clock's wrap: at now_ 0xFFFFFFFE a due time
    // of 3 gives -5, so that datagram still waits.
    auto is_due = [&](const InFlight& f) { return static_cast<int32_t>(now_ - f.due) >= 0; };
    for (auto& f : flight_) {
      if (is_due(f)) due.push_back(std::move(f));
    }
    std::erase_if(flight_, is_due);
    std::sort(due.begin(), due.end(), [](const InFlight& x, const InFlight& y) {
      return x.due != y.due ? static_cast<int32_t>(x.due - y.due) < 0 : x.order < y.order;
    });
    for (const auto& f : due) {
      kcp_input(f.to_b ? b_ : a_, f.bytes.data(), static_cast<int>(f.bytes.size()));
    }
    for (KcpControlBlock* k : {a_, b_}) {
      if (!options_.service_like) {
        kcp_update(k, now_);
        continue;
      }
      kcp_flush(k);
      if (static_cast<int32_t>(now_ - kcp_check(k, now_)) >= 0) kcp_update(k, now_);
    }
  }
}

// Calls done() before the first millisecond and again after the last, so a predicate may also do
// the sending and reading.
bool KcpLinkSim::RunUntil(const std::function<bool()>& done, uint32_t limit_ms) {
  for (uint32_t t = 0; t < limit_ms; ++t) {
    if (done()) return true;
    Advance(1);
  }
  return done();
}

std::vector<std::string> KcpLinkSim::Drain(KcpControlBlock* engine) {
  std::vector<std::string> messages;
  static thread_local std::string buffer(1 << 20, '\0');
  for (;;) {
    int n = kcp_recv(engine, buffer.data(), static_cast<int>(buffer.size()));
    // Zero is an empty message and is kept; only a negative result ends the loop.
    if (n < 0) break;
    messages.emplace_back(buffer.data(), static_cast<size_t>(n));
  }
  return messages;
}

}  // namespace fennet::test
