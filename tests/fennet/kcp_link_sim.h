// Two KCP engines joined by an in-memory link with a virtual clock: seeded loss,
// duplication and reordering (by delay jitter). Time moves only when the caller
// advances it. One thread.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fennet/src/kcp.h"

namespace fennet::test {

struct LinkOptions {
  double loss = 0;       // chance that a datagram is dropped
  double duplicate = 0;  // chance that a delivered datagram arrives twice
  uint32_t delay_ms = 5;
  uint32_t jitter_ms = 0;  // extra random delay 0..jitter: later datagrams may overtake
  uint64_t seed = 1;
  uint32_t start_clock = 0;
  uint32_t conv = 0x11223344;
  // As the UDP service drives its engines: an update only when kcp_check says one is due,
  // and a flush right after each millisecond's input.
  bool service_like = false;
};

class KcpLinkSim {
 public:
  explicit KcpLinkSim(const LinkOptions& options);
  ~KcpLinkSim();
  KcpLinkSim(const KcpLinkSim&) = delete;
  KcpLinkSim& operator=(const KcpLinkSim&) = delete;

  KcpControlBlock* a() { return a_; }
  KcpControlBlock* b() { return b_; }
  uint32_t now() const { return now_; }

  // Both ends with the settings of the library's connections: windows 5120, nodelay,
  // interval 10, fast resend 2, no congestion window, MTU 470.
  void UseConnectionSettings();

  // Moves the clock one millisecond at a time: delivers what is due, then updates
  // both engines.
  void Advance(uint32_t ms);
  // Advances until done() holds or limit_ms has passed; whether done() held.
  bool RunUntil(const std::function<bool()>& done, uint32_t limit_ms);

  // Every whole message waiting at the engine, in order.
  static std::vector<std::string> Drain(KcpControlBlock* engine);

  uint64_t datagrams_sent() const { return sent_; }
  uint64_t datagrams_dropped() const { return dropped_; }
  // A digest of every datagram either engine output, with its time and direction.
  uint64_t wire_digest() const { return digest_; }

 private:
  struct InFlight {
    uint32_t due;
    uint64_t order;
    bool to_b;
    std::string bytes;
  };
  static int Output(const char* buf, int len, KcpControlBlock* block, void* user);
  void Carry(KcpControlBlock* from, const char* buf, int len);
  void Mix(const void* data, size_t len);

  LinkOptions options_;
  std::mt19937_64 random_;
  uint32_t now_;
  uint64_t order_ = 0;
  uint64_t sent_ = 0;
  uint64_t dropped_ = 0;
  uint64_t digest_ = 14695981039346656037ull;
  std::vector<InFlight> flight_;
  KcpControlBlock* a_;
  KcpControlBlock* b_;
};

}  // namespace fennet::test
