// Two engines over the in-memory link: every message arrives whole, once and in order
// under loss, duplication and reordering, also across the 32-bit wrap of the clock
// and of the sequence numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/fennet/kcp_link_sim.h"

namespace {

using fennet::test::KcpLinkSim;
using fennet::test::LinkOptions;

// Bytes that depend on the tag, so a swapped or repeated message shows up in a comparison by
// content. Each byte is the top one of the generator's state, as the low bits repeat after short
// periods. Tag 0 starts x at 1, the first step makes it 1103527590, and its top byte is 65, an
// 'A'.
std::string Message(size_t size, uint32_t tag) {
  std::string m(size, '\0');
  uint32_t x = tag * 2654435761u + 1;
  for (char& c : m) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return m;
}

// A message is reassembled only when all its fragments fit the receive window, so the
// largest message is 113730 bytes or what the window holds.
std::vector<size_t> Sizes(uint32_t seed, size_t mss, size_t rcv_wnd) {
  // A window of 5120 segments leaves the limit at 113730 for any mss above 22; a small window
  // makes the product the smaller value.
  size_t largest = std::min<size_t>(113730, mss * rcv_wnd);
  std::vector<size_t> sizes = {0, 1, mss - 1, mss, mss + 1, 16, 20, 445, 446, 447, largest};
  std::mt19937 random(seed);
  // The remainder stays below largest, so only the fixed list above holds the largest size itself.
  for (int i = 0; i < 30; ++i) sizes.push_back(random() % largest);
  return sizes;
}

struct Scenario {
  const char* name;
  LinkOptions link;
  bool connection_settings;
  uint32_t start_sn;  // 0: the engines' own start
};

class KcpLink : public ::testing::TestWithParam<Scenario> {};

TEST_P(KcpLink, MessagesArriveWholeOnceAndInOrderBothWays) {
  const Scenario& s = GetParam();
  KcpLinkSim sim(s.link);
  if (s.connection_settings) sim.UseConnectionSettings();
  if (s.start_sn != 0) {
    for (KcpControlBlock* k : {sim.a(), sim.b()}) {
      // Both ends must get the same number before anything is sent: the receiver takes rcv_nxt as
      // the next segment it expects, and the sender numbers its first one from snd_nxt.
      k->snd_una = k->snd_nxt = k->rcv_nxt = s.start_sn;
    }
  }
  // Read after the settings are applied, since the sizes around the fragment limit are built from
  // it.
  const size_t mss = sim.a()->mss;
  std::vector<std::string> to_b, to_a;
  uint32_t tag = 0;
  for (size_t size : Sizes(s.link.seed, mss, sim.b()->rcv_wnd)) {
    // The two directions take alternate tags, 0, 2, 4 towards b and 1, 3, 5 towards a, so their
    // contents differ as well.
    to_b.push_back(Message(size, tag++));
    to_a.push_back(Message(size / 3, tag++));
  }

  std::vector<std::string> got_b, got_a;
  size_t next_b = 0, next_a = 0;
  // Keep the send queues short, as a caller watching kcp_get_waitsnd would.
  auto pump = [&] {
    // The limit is tested before each send, so one large message can carry the queue past 300. The
    // lambda returns nothing because a failed ASSERT leaves the enclosing function with a plain
    // return.
    while (next_b < to_b.size() && kcp_get_waitsnd(sim.a()) < 300) {
      ASSERT_EQ(kcp_send(sim.a(), to_b[next_b].data(), static_cast<int>(to_b[next_b].size()), 0), 0);
      ++next_b;
    }
    while (next_a < to_a.size() && kcp_get_waitsnd(sim.b()) < 300) {
      ASSERT_EQ(kcp_send(sim.b(), to_a[next_a].data(), static_cast<int>(to_a[next_a].size()), 0), 0);
      ++next_a;
    }
    for (auto& m : KcpLinkSim::Drain(sim.b())) got_b.push_back(std::move(m));
    for (auto& m : KcpLinkSim::Drain(sim.a())) got_a.push_back(std::move(m));
  };
  // Thirty minutes of virtual time, so the limit does not depend on the speed of the machine.
  bool done = sim.RunUntil(
      [&] {
        pump();
        return got_b.size() == to_b.size() && got_a.size() == to_a.size();
      },
      30 * 60 * 1000);
  ASSERT_TRUE(done) << "delivered " << got_b.size() << "/" << to_b.size() << " and "
                    << got_a.size() << "/" << to_a.size();
  ASSERT_EQ(got_b.size(), to_b.size());
  for (size_t i = 0; i < to_b.size(); ++i) {
    ASSERT_EQ(got_b[i], to_b[i]) << "message " << i << " of " << to_b[i].size() << " bytes";
  }
  for (size_t i = 0; i < to_a.size(); ++i) ASSERT_EQ(got_a[i], to_a[i]) << "message " << i;

  // Everything acknowledged in the end, and nothing left over.
  sim.RunUntil([&] { return kcp_get_waitsnd(sim.a()) == 0 && kcp_get_waitsnd(sim.b()) == 0; },
               10 * 60 * 1000);
  EXPECT_EQ(kcp_get_waitsnd(sim.a()), 0);
  EXPECT_EQ(kcp_get_waitsnd(sim.b()), 0);
  EXPECT_EQ(sim.b()->nrcv_buf, 0u);
  EXPECT_EQ(sim.b()->rcv_bytes, 0u) << "the unread count comes back to nothing";
  // With nothing waiting the call answers -1, so the null buffer is not written to.
  EXPECT_EQ(kcp_recv(sim.b(), nullptr, 1 << 20), -1);
  // Both limits together allow 40 virtual minutes, 2400000 ms, far too few to come round to the
  // start again, so a smaller value means exactly one wrap.
  if (s.link.start_clock > 0xF0000000u) {
    EXPECT_LT(sim.now(), s.link.start_clock) << "the clock wrapped";
  }
  if (s.start_sn != 0) {
    EXPECT_LT(sim.a()->snd_nxt, s.start_sn) << "the sequence numbers wrapped";
  }
}

// Fields not set here keep their defaults. With jitter 20 a datagram takes 8 to 28 ms, so one sent
// up to 19 ms later can overtake it.
LinkOptions Link(double loss, double dup, uint32_t jitter, uint64_t seed, uint32_t start = 0) {
  LinkOptions o;
  o.loss = loss;
  o.duplicate = dup;
  o.delay_ms = 8;
  o.jitter_ms = jitter;
  o.seed = seed;
  o.start_clock = start;
  return o;
}

// clock_wrap reaches zero after 201 ms and both_wrap_default after 4096 ms; sn_wrap has 256
// numbers left before zero, both_wrap_default 16. The names become part of the test names, so they
// must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Engine, KcpLink,
    ::testing::Values(
        Scenario{"clean_default", Link(0, 0, 0, 1), false, 0},
        Scenario{"clean_connection", Link(0, 0, 0, 2), true, 0},
        Scenario{"lossy_default", Link(0.1, 0.05, 20, 3), false, 0},
        Scenario{"lossy_connection", Link(0.1, 0.05, 20, 4), true, 0},
        Scenario{"heavy_loss_connection", Link(0.3, 0.1, 40, 5), true, 0},
        Scenario{"clock_wrap", Link(0.1, 0.05, 20, 6, 0xFFFFFFFFu - 200), true, 0},
        Scenario{"sn_wrap", Link(0.1, 0.05, 20, 7), true, 0xFFFFFF00u},
        Scenario{"both_wrap_default", Link(0.05, 0.05, 20, 8, 0xFFFFF000u), false,
                 0xFFFFFFF0u}),
    [](const ::testing::TestParamInfo<Scenario>& p) { return std::string(p.param.name); });

// The window size stays at its default, because the 5120 of UseConnectionSettings would swallow
// all 100 messages. The link loses nothing and the congestion window is off, which leaves b's
// receive window as the limit.
TEST(KcpLinkRecovery, ReceiverWindowFullReopensWithAWindowAnswer) {
  KcpLinkSim sim(Link(0, 0, 0, 9));
  kcp_set_nodelay(sim.a(), 1, 10, 2, 1);
  kcp_set_nodelay(sim.b(), 1, 10, 2, 1);
  // Fill b's 32-segment window while nobody reads at b.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(kcp_send(sim.a(), "w", 1, 0), 0);
  sim.Advance(2000);
  EXPECT_EQ(sim.b()->nrcv_que, 32u);
  EXPECT_EQ(sim.a()->rmt_wnd, 0u);
  std::vector<std::string> got;
  // Draining makes room at b, but the remaining 68 messages arrive only if a learns that the
  // window is open again.
  ASSERT_TRUE(sim.RunUntil(
      [&] {
        for (auto& m : KcpLinkSim::Drain(sim.b())) got.push_back(m);
        return got.size() == 100;
      },
      60000));
}


// The datagrams on the wire, their bytes and their times, for a fixed script: what the
// engine sends and when stays the same when its insides change. The digests were taken
// from the engine before its send buffer kept any bookkeeping beside the segments.
struct WireCase {
  const char* name;
  LinkOptions link;
  bool connection_settings;
  uint64_t digest;
};

class KcpWire : public ::testing::TestWithParam<WireCase> {};

// Data flows from a to b only, yet b's replies are in the digest too. It also depends on Message,
// Sizes, the order of the draws in Carry and the order of the engine calls in Advance, so a change
// to one of these can alter the expected values.
TEST_P(KcpWire, TheScriptedRunPutsTheSameDatagramsOnTheWire) {
  KcpLinkSim sim(GetParam().link);
  if (GetParam().connection_settings) sim.UseConnectionSettings();
  uint32_t tag = 0;
  size_t sent = 0, got = 0;
  const std::vector<size_t> sizes = Sizes(GetParam().link.seed, sim.a()->mss, sim.b()->rcv_wnd);
  bool done = sim.RunUntil(
      [&] {
        while (sent < sizes.size() && kcp_get_waitsnd(sim.a()) < 2000) {
          std::string m = Message(sizes[sent++], tag++);
          kcp_send(sim.a(), m.data(), static_cast<int>(m.size()), 0);
        }
        got += KcpLinkSim::Drain(sim.b()).size();
        // Waiting for the last acknowledgement fixes the moment the run stops, and with it the set
        // of datagrams digested.
        return got == sizes.size() && kcp_get_waitsnd(sim.a()) == 0;
      },
      30 * 60 * 1000);
  ASSERT_TRUE(done);
  EXPECT_EQ(sim.wire_digest(), GetParam().digest) << std::hex << sim.wire_digest();
}

LinkOptions ServiceLike(LinkOptions o) {
  o.service_like = true;
  return o;
}

// Each case has a seed of its own, so the digests of a plain and a service-like case are not meant
// to match.
INSTANTIATE_TEST_SUITE_P(
    Engine, KcpWire,
    ::testing::Values(WireCase{"clean", Link(0, 0, 0, 11), true, 0xc3b5bc9ae8f43fdfull},
                      WireCase{"lossy", Link(0.1, 0.05, 20, 12), true, 0x57195648841b7312ull},
                      WireCase{"clean_service", ServiceLike(Link(0, 0, 0, 13)), true, 0xfd57d6614cd12338ull},
                      WireCase{"lossy_service", ServiceLike(Link(0.05, 0.02, 10, 14)), true, 0xfaf8b20c6096f5b4ull},
                      WireCase{"lossy_default", Link(0.1, 0.05, 20, 16), false, 0x49eb37896adeab7cull},
                      WireCase{"lossy_default_service", ServiceLike(Link(0.1, 0.05, 20, 17)), false, 0x5f0cb62eb903ed66ull},
                      WireCase{"heavy_loss_service", ServiceLike(Link(0.3, 0.1, 40, 15)), true, 0xda7bb5b687a126d2ull}),
    [](const ::testing::TestParamInfo<WireCase>& p) { return std::string(p.param.name); });

}  // namespace
