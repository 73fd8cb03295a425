// The KCP engine on its own: segment bytes, queueing rules, refusals of bad input,
// timers and windows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fennet/src/kcp.h"
#include "fennet/src/kcp_format.h"

namespace {

// Drives single control blocks by hand, with no socket and no real clock. A test queues data with
// kcp_send or feeds hand-built segments to kcp_input, then passes made-up times to kcp_update, so
// the timer results are exact. Engine owns the block and gives it the address of a Captured as its
// user pointer, and the output callback appends what the engine emits there. Checks then compare
// those bytes, or fields read straight from the control block, with worked values. A block sends
// nothing until its first kcp_update, so tests that call kcp_flush directly update first.
struct Captured {
  std::vector<std::string> datagrams;
};

// Copies by length, because headers contain zero bytes and the engine's buffer need not outlive
// the call.
int Capture(const char* buf, int len, KcpControlBlock*, void* user) {
  static_cast<Captured*>(user)->datagrams.emplace_back(buf, static_cast<size_t>(len));
  return len;
}

// out is declared before kcp so that it is already constructed when its address goes to
// kcp_create, and it is destroyed after the destructor body has released the block.
struct Engine {
  explicit Engine(uint32_t conv = 0x01020304) : kcp(kcp_create(conv, &out)) {
    kcp->output = Capture;
  }
  ~Engine() { kcp_release(kcp); }
  Captured out;
  KcpControlBlock* kcp;
};

// Takes ints because values above 127, such as 0xEF, would be a narrowing error in a braced list
// of char.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// The header is filled by position: conv, cmd, frg, wnd, ts, sn, una, len. The len field comes
// from the caller and is not derived from payload, which lets a test claim a length that the bytes
// do not have. Commands are 81 push, 82 ack, 83 window probe and 84 window answer.
std::string Segment(const kcp_format::Header& h, const std::string& payload = "") {
  std::string s(24, '\0');
  kcp_format::EncodeHeader(s.data(), h);
  return s + payload;
}

// The list is circular and head carries no segment, so an empty list has head->next == head and
// counts 0.
int QueueLength(const KcpLink* head) {
  int n = 0;
  for (const KcpLink* p = head->next; p != head; p = p->next) ++n;
  return n;
}

// The cast from link to segment holds only while the link is at the very start of KcpSegment. The
// other casts from a KcpLink in these tests depend on the same layout.
std::vector<uint32_t> QueuedFragments(KcpControlBlock* kcp) {
  std::vector<uint32_t> frg;
  for (KcpLink* p = kcp->snd_queue.next; p != &kcp->snd_queue; p = p->next) {
    frg.push_back(reinterpret_cast<KcpSegment*>(p)->frg);
  }
  return frg;
}

TEST(KcpFormat, HeaderIsLittleEndianInFieldOrder) {
  // Every byte of the multi-byte fields up to una is different, so a swapped byte or a swapped
  // field shows up in the comparison.
  std::string s = Segment({0x04030201, 81, 7, 0x0A09, 0x0E0D0C0B, 0x1211100F, 0x16151413, 3});
  EXPECT_EQ(s, Bytes({0x01, 0x02, 0x03, 0x04, 81, 7, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
                      0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 3, 0, 0, 0}));
  kcp_format::Header h = kcp_format::DecodeHeader(s.data());
  EXPECT_EQ(h.conv, 0x04030201u);
  EXPECT_EQ(h.wnd, 0x0A09);
  EXPECT_EQ(h.una, 0x16151413u);
  EXPECT_EQ(kcp_get_conv(s.data()), 0x04030201u);
}

TEST(KcpEngine, CreatesWithTheDefaultConstants) {
  Engine e;
  KcpControlBlock* k = e.kcp;
  EXPECT_EQ(k->mtu, 1400u);
  // The mtu less the 24-byte header: 1400 - 24 = 1376.
  EXPECT_EQ(k->mss, 1376u);
  EXPECT_EQ(k->snd_wnd, 32u);
  EXPECT_EQ(k->rcv_wnd, 32u);
  EXPECT_EQ(k->rmt_wnd, 32u);
  EXPECT_EQ(k->cwnd, 0u);
  EXPECT_EQ(k->ssthresh, 2u);
  EXPECT_EQ(k->rx_rto, 200u);
  EXPECT_EQ(k->rx_minrto, 100);
  EXPECT_EQ(k->interval, 100u);
  EXPECT_EQ(k->ts_flush, 100u);
  EXPECT_EQ(k->dead_link, 20u);
  EXPECT_EQ(k->fastresend, 0);
  EXPECT_EQ(k->updated, 0u);
}

TEST(KcpEngine, FirstFlushSendsTheQueuedMessageAsOnePush) {
  Engine e;
  kcp_set_wndsize(e.kcp, 5120, 5120);
  // The arguments are nodelay, interval, fast resend threshold and nocwnd. The final 1 turns the
  // congestion window off, without which the first update would send no data.
  kcp_set_nodelay(e.kcp, 1, 10, 2, 1);
  ASSERT_EQ(kcp_set_mtu(e.kcp, 470), 0);
  ASSERT_EQ(kcp_send(e.kcp, "hello", 5, 1), 0);
  kcp_flush(e.kcp);
  EXPECT_TRUE(e.out.datagrams.empty()) << "nothing leaves before the first update";

  kcp_update(e.kcp, 0x00ABCDEF);
  ASSERT_EQ(e.out.datagrams.size(), 1u);
  // Window 5120 is 0x1400, so it travels as 00 14. The timestamp is the time given to kcp_update,
  // and una stays 0 because nothing has been received.
  EXPECT_EQ(e.out.datagrams[0],
            Bytes({0x04, 0x03, 0x02, 0x01, 81, 0, 0x00, 0x14, 0xEF, 0xCD, 0xAB, 0x00, 0, 0, 0,
                   0, 0, 0, 0, 0, 5, 0, 0, 0}) + "hello");
  EXPECT_EQ(e.kcp->snd_nxt, 1u);
  // A sent segment moves to snd_buf and stays there until it is acknowledged.
  EXPECT_EQ(e.kcp->nsnd_buf, 1u);
}

// cwnd starts at 0, so the flush at 1000 may send nothing, but it leaves cwnd at 1. The next flush
// is due one default interval later, at 1100, and sends 24 header bytes plus 1 of payload.
TEST(KcpEngine, DefaultCongestionWindowHoldsDataUntilTheSecondFlush) {
  Engine e;
  ASSERT_EQ(kcp_send(e.kcp, "x", 1, 0), 0);
  kcp_update(e.kcp, 1000);
  EXPECT_TRUE(e.out.datagrams.empty());
  EXPECT_EQ(e.kcp->cwnd, 1u);
  kcp_update(e.kcp, 1100);
  ASSERT_EQ(e.out.datagrams.size(), 1u);
  EXPECT_EQ(e.out.datagrams[0].size(), 25u);
}

TEST(KcpEngine, AcksAndThenProbesShareOneDatagram) {
  Engine e;
  kcp_update(e.kcp, 500);  // first update; nothing to send
  ASSERT_TRUE(e.out.datagrams.empty());
  std::string in = Segment({0x01020304, 81, 0, 9, 0x11, 0, 0, 2}, "ab") +
                   Segment({0x01020304, 81, 0, 9, 0x22, 1, 0, 1}, "c") +
                   Segment({0x01020304, 83, 0, 9, 0, 0, 0, 0});
  // Both pushes have frg 0, so they are two complete messages with sn 0 and 1, and they stay
  // unread in the receive queue.
  ASSERT_EQ(kcp_input(e.kcp, in.data(), static_cast<int>(in.size())), 0);
  kcp_flush(e.kcp);
  ASSERT_EQ(e.out.datagrams.size(), 1u);
  // Two acks, then the window answer carrying the last ack's sn and ts.
  std::string expected = Segment({0x01020304, 82, 0, 30, 0x11, 0, 2, 0}) +
                         Segment({0x01020304, 82, 0, 30, 0x22, 1, 2, 0}) +
                         Segment({0x01020304, 84, 0, 30, 0x22, 1, 2, 0});
  // The advertised window is 30, the default 32 less the two unread messages. una is 2, the next
  // sn expected.
  EXPECT_EQ(e.out.datagrams[0], expected);
}

TEST(KcpEngine, AcksFillDatagramsUpToTheMtu) {
  Engine e;
  ASSERT_EQ(kcp_set_mtu(e.kcp, 50), 0);  // room for two headers per datagram
  kcp_set_wndsize(e.kcp, 32, 64);
  kcp_update(e.kcp, 0);
  std::string in;
  for (uint32_t sn = 0; sn < 5; ++sn) in += Segment({0x01020304, 81, 0, 9, 0, sn, 0, 0});
  ASSERT_EQ(kcp_input(e.kcp, in.data(), static_cast<int>(in.size())), 0);
  kcp_flush(e.kcp);
  // Two 24-byte acks make 48 and a third would make 72, over the mtu of 50, so five acks leave as
  // 2 + 2 + 1.
  ASSERT_EQ(e.out.datagrams.size(), 3u);
  EXPECT_EQ(e.out.datagrams[0].size(), 48u);
  EXPECT_EQ(e.out.datagrams[1].size(), 48u);
  EXPECT_EQ(e.out.datagrams[2].size(), 24u);
}

// frg counts the fragments still to follow, so the last one is 0 and a message of 1377 bytes gets
// 1, 0. An empty message still takes one segment. The limit is 255 fragments, numbered 254 down to
// 0, and a refused send leaves the queue empty.
TEST(KcpEngine, SendCutsMessagesIntoFragments) {
  struct Case {
    int len;
    int result;
    std::vector<uint32_t> frg;
  };
  std::vector<uint32_t> many;
  for (int f = 254; f >= 0; --f) many.push_back(static_cast<uint32_t>(f));
  const int mss = 1376;
  const std::vector<Case> cases = {
      {0, 0, {0}},
      {1, 0, {0}},
      {mss, 0, {0}},
      {mss + 1, 0, {1, 0}},
      {255 * mss, 0, many},
      {255 * mss + 1, -2, {}},
      {-1, -1, {}},
  };
  for (const Case& c : cases) {
    Engine e;
    // A negative length cast to size_t would ask for a huge string, so that case uses an empty one
    // and passes -1 to kcp_send alone.
    std::string data(static_cast<size_t>(c.len < 0 ? 0 : c.len), 'm');
    EXPECT_EQ(kcp_send(e.kcp, data.data(), c.len, 0), c.result) << c.len;
    EXPECT_EQ(QueuedFragments(e.kcp), c.frg) << c.len;
    EXPECT_EQ(e.kcp->nsnd_que, c.frg.size()) << c.len;
  }
}

TEST(KcpEngine, PriorityMessagesQueueAtTheTail) {
  Engine e;
  std::string two(1376 + 1, 'a');
  ASSERT_EQ(kcp_send(e.kcp, two.data(), static_cast<int>(two.size()), 0), 0);
  ASSERT_EQ(kcp_send(e.kcp, "p", 1, 1), 0);
  std::vector<uint32_t> lens;
  for (KcpLink* p = e.kcp->snd_queue.next; p != &e.kcp->snd_queue; p = p->next) {
    lens.push_back(reinterpret_cast<KcpSegment*>(p)->len);
  }
  // The 1377-byte message gives lengths 1376 and 1, and the priority byte follows them. Queued at
  // the head it would give 1, 1376, 1.
  EXPECT_EQ(lens, (std::vector<uint32_t>{1376, 1, 1}));
}

// Feeds one fragment per sn into a receiver and returns it.
void FeedFragments(KcpControlBlock* kcp, const std::vector<std::pair<uint32_t, std::string>>& frags) {
  // Numbering restarts at 0 on every call, so the receiver must be a fresh one that still expects
  // sn 0.
  uint32_t sn = 0;
  for (const auto& [frg, payload] : frags) {
    std::string s = Segment({kcp->conv, 81, static_cast<uint8_t>(frg), 32, 0, sn++, 0,
                             static_cast<uint32_t>(payload.size())},
                            payload);
    ASSERT_EQ(kcp_input(kcp, s.data(), static_cast<int>(s.size())), 0);
  }
}

TEST(KcpEngine, RecvReassemblesPeeksAndRefusesSmallBuffers) {
  Engine e;
  FeedFragments(e.kcp, {{2, "abc"}, {1, "de"}, {0, "f"}, {0, ""}});
  char buf[16] = {};
  // The first message is 3 + 2 + 1 = 6 bytes. A buffer of 5 is refused with -3 and the message
  // stays queued.
  EXPECT_EQ(kcp_recv(e.kcp, buf, 5), -3);
  // A negative length asks for a peek into a buffer of that absolute size.
  EXPECT_EQ(kcp_recv(e.kcp, buf, -6), 6);
  EXPECT_EQ(std::string(buf, 6), "abcdef");
  EXPECT_EQ(e.kcp->nrcv_que, 4u) << "a peek leaves the message queued";
  // Clears the peeked bytes so that the next comparison cannot pass on leftovers.
  std::fill(std::begin(buf), std::end(buf), 0);
  EXPECT_EQ(kcp_recv(e.kcp, buf, 6), 6);
  EXPECT_EQ(std::string(buf, 6), "abcdef");
  EXPECT_EQ(kcp_recv(e.kcp, buf, sizeof buf), 0) << "a 0-byte message";
  // An empty queue gives -1, which keeps it apart from the 0 of an empty message.
  EXPECT_EQ(kcp_recv(e.kcp, buf, sizeof buf), -1);
}

// frg 2 announces two more fragments and just one has come, so the result is -2 rather than the -1
// of an empty queue. That holds even with a null buffer of size 0.
TEST(KcpEngine, RecvWaitsForTheWholeMessage) {
  Engine e;
  FeedFragments(e.kcp, {{2, "abc"}, {1, "de"}});
  char buf[16];
  EXPECT_EQ(kcp_recv(e.kcp, buf, sizeof buf), -2);
  EXPECT_EQ(kcp_recv(e.kcp, nullptr, 0), -2);
}

TEST(KcpEngine, RecvWithoutABufferStillTakesTheMessage) {
  Engine e;
  FeedFragments(e.kcp, {{0, "one"}, {0, "two"}});
  // With a positive length this is not a peek: the length 3 is returned, "one" is dropped, and the
  // next read gets "two".
  EXPECT_EQ(kcp_recv(e.kcp, nullptr, 100), 3);
  char buf[8];
  EXPECT_EQ(kcp_recv(e.kcp, buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf, 3), "two");
}

TEST(KcpEngine, InputRefusesBadDatagrams) {
  const uint32_t conv = 0x01020304;
  // A valid first segment placed before several of the bad ones. Segments are taken in as they are
  // parsed, so this one stays queued even when the call goes on to return an error.
  std::string good = Segment({conv, 81, 0, 32, 0, 0, 0, 1}, "x");
  struct Case {
    const char* what;
    std::string datagram;
    int result;
    uint32_t queued_after;  // whole segments taken into rcv_queue
  };
  // The length 0xFFFFFFF0 checks for wrap-around: added to the 24-byte header in 32 bits it gives
  // 8, which would look as if it fitted.
  const std::vector<Case> cases = {
      {"23 bytes", std::string(23, '\0'), -1, 0},
      {"another conv", Segment({conv + 1, 81, 0, 32, 0, 0, 0, 0}), -1, 0},
      {"second segment of another conv", good + Segment({conv + 1, 81, 0, 32, 0, 1, 0, 0}), -1, 1},
      {"payload past the end", Segment({conv, 81, 0, 32, 0, 0, 0, 2}, "x"), -2, 0},
      {"length near 2^32", good + Segment({conv, 81, 0, 32, 0, 1, 0, 0xFFFFFFF0u}, "x"), -2, 1},
      {"unknown command", good + Segment({conv, 85, 0, 32, 0, 1, 0, 0}), -3, 1},
      {"trailing bytes under a header", good + std::string(10, '\x55'), 0, 1},
  };
  for (const Case& c : cases) {
    Engine e(conv);
    // An exact-size copy so that a read past the end is a sanitizer error.
    std::vector<char> exact(c.datagram.begin(), c.datagram.end());
    EXPECT_EQ(kcp_input(e.kcp, exact.data(), static_cast<int>(exact.size())), c.result) << c.what;
    EXPECT_EQ(e.kcp->nrcv_que, c.queued_after) << c.what;
  }
  Engine e(conv);
  EXPECT_EQ(kcp_input(e.kcp, nullptr, 100), -1);
}

TEST(KcpEngine, UnaBeyondWhatWasSentIsIgnored) {
  Engine e;
  kcp_set_nodelay(e.kcp, 1, 10, 2, 1);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(kcp_send(e.kcp, "m", 1, 0), 0);
  kcp_update(e.kcp, 0);
  ASSERT_EQ(e.kcp->nsnd_buf, 3u);
  // una 1000 is past snd_nxt, which is 3. The segment is still accepted with result 0, but its una
  // must free nothing.
  std::string lie = Segment({e.kcp->conv, 84, 0, 32, 0, 0, 1000, 0});
  ASSERT_EQ(kcp_input(e.kcp, lie.data(), static_cast<int>(lie.size())), 0);
  EXPECT_EQ(e.kcp->nsnd_buf, 3u);
  EXPECT_EQ(e.kcp->snd_una, 0u);
  // una 2 acknowledges sn 0 and 1, so just sn 2 is left in snd_buf.
  std::string honest = Segment({e.kcp->conv, 84, 0, 32, 0, 0, 2, 0});
  ASSERT_EQ(kcp_input(e.kcp, honest.data(), static_cast<int>(honest.size())), 0);
  EXPECT_EQ(e.kcp->nsnd_buf, 1u);
  EXPECT_EQ(e.kcp->snd_una, 2u);
}

TEST(KcpEngine, HostileAckTimestampsKeepTheRtoInBounds) {
  Engine e;
  kcp_set_nodelay(e.kcp, 1, 10, 2, 1);
  ASSERT_EQ(kcp_send(e.kcp, "m", 1, 0), 0);
  kcp_update(e.kcp, 0x7FFFFFF0u);
  // ts far in the past: rtt near 2^31 on every sample.
  for (uint32_t i = 0; i < 50; ++i) {
    // The clock is 0x7FFFFFF0, so ts 0x10 gives an rtt of 0x7FFFFFE0, just inside the positive
    // signed range. Smoothing with 7 * srtt in 32 bits would overflow at that size. sn 5 was not
    // sent, yet its ack still counts as an rtt sample.
    std::string ack = Segment({e.kcp->conv, 82, 0, 32, 0x10u + i, 5, 0, 0});
    ASSERT_EQ(kcp_input(e.kcp, ack.data(), static_cast<int>(ack.size())), 0);
    EXPECT_LE(e.kcp->rx_rto, 60000u);
    EXPECT_GE(e.kcp->rx_rto, 30u);
    EXPECT_GT(e.kcp->rx_srtt, 0);
  }
}

TEST(KcpEngine, RttEstimateFollowsTheSamples) {
  Engine e;
  kcp_set_nodelay(e.kcp, 0, 10, 0, 1);
  kcp_update(e.kcp, 1000);
  auto ack_with_rtt = [&](uint32_t rtt) {
    // The sample is the clock of the last update less ts, so 1000 - (1000 - rtt) gives back rtt.
    std::string ack = Segment({e.kcp->conv, 82, 0, 32, 1000 - rtt, 77, 0, 0});
    ASSERT_EQ(kcp_input(e.kcp, ack.data(), static_cast<int>(ack.size())), 0);
  };
  ack_with_rtt(80);
  EXPECT_EQ(e.kcp->rx_srtt, 80);
  EXPECT_EQ(e.kcp->rx_rttval, 40u);
  // The first sample sets srtt to 80 and rttval to half of it. The rto is srtt + 4 * rttval = 80 +
  // 160 = 240, and after the second sample 75 + 160 = 235.
  EXPECT_EQ(e.kcp->rx_rto, 240u);
  ack_with_rtt(40);
  EXPECT_EQ(e.kcp->rx_rttval, 40u);  // (3*40 + 40) / 4
  EXPECT_EQ(e.kcp->rx_srtt, 75);     // (7*80 + 40) / 8
  EXPECT_EQ(e.kcp->rx_rto, 235u);
  ack_with_rtt(0);
  ack_with_rtt(0);
  ack_with_rtt(0);
  ack_with_rtt(0);
  ack_with_rtt(0);
  ack_with_rtt(0);
  EXPECT_GE(e.kcp->rx_rto, 100u) << "nodelay off keeps the 100 ms floor";
}

TEST(KcpEngine, SettingsClampAndKeep) {
  Engine e;
  // An interval of 5 is raised to 10, and one of 6000 is cut to 5000 below. A negative argument
  // keeps the current value. The nodelay flag also picks the rto floor: 30 when on, 100 when off.
  kcp_set_nodelay(e.kcp, 1, 5, -1, -1);
  EXPECT_EQ(e.kcp->interval, 10u);
  EXPECT_EQ(e.kcp->rx_minrto, 30);
  kcp_set_nodelay(e.kcp, -1, 6000, 3, 1);
  EXPECT_EQ(e.kcp->interval, 5000u);
  EXPECT_EQ(e.kcp->nodelay, 1u);
  EXPECT_EQ(e.kcp->fastresend, 3);
  EXPECT_EQ(e.kcp->nocwnd, 1);
  kcp_set_nodelay(e.kcp, 0, -1, -1, -1);
  EXPECT_EQ(e.kcp->rx_minrto, 100);

  // A window size of zero or less leaves that window as it was, and the call still returns 0.
  EXPECT_EQ(kcp_set_wndsize(e.kcp, 0, -5), 0);
  EXPECT_EQ(e.kcp->snd_wnd, 32u);
  EXPECT_EQ(e.kcp->rcv_wnd, 32u);
  EXPECT_EQ(kcp_set_wndsize(e.kcp, 64, 1), 0);
  EXPECT_EQ(e.kcp->snd_wnd, 64u);
  EXPECT_EQ(e.kcp->rcv_wnd, 1u);
  EXPECT_EQ(kcp_set_wndsize(nullptr, 1, 1), 0);

  // 49 is refused and leaves the mtu alone. An accepted mtu also resets mss: 470 - 24 = 446.
  EXPECT_EQ(kcp_set_mtu(e.kcp, 49), -1);
  EXPECT_EQ(e.kcp->mtu, 1400u);
  EXPECT_EQ(kcp_set_mtu(e.kcp, 470), 0);
  EXPECT_EQ(e.kcp->mss, 446u);
}

TEST(KcpEngine, ClockJumpFlushesOnceAndReschedules) {
  // 10000 ahead and 10001 behind are the nearest jumps tried. The update at 50000 sets ts_flush to
  // 50010, so a jump of -10001 lands on 40009. Waiting for the old ts_flush would then keep the
  // engine silent for about ten seconds.
  for (int32_t jump : {10000, -10001, 20000, -30000}) {
    Engine e;
    kcp_set_nodelay(e.kcp, 1, 10, 2, 1);
    kcp_update(e.kcp, 50000);
    uint32_t later = e.kcp->ts_flush + static_cast<uint32_t>(jump);
    ASSERT_EQ(kcp_send(e.kcp, "j", 1, 0), 0);
    kcp_update(e.kcp, later);
    EXPECT_EQ(e.out.datagrams.size(), 1u) << jump;
    // The schedule restarts from the new time, so the missed intervals are not flushed one after
    // another.
    EXPECT_EQ(e.kcp->ts_flush, later + 10) << jump;
  }
}

TEST(KcpEngine, CheckReportsTheNextDueTime) {
  Engine e;
  EXPECT_EQ(kcp_check(e.kcp, 1234), 1234u) << "before the first update";
  kcp_set_nodelay(e.kcp, 1, 10, 2, 1);
  kcp_update(e.kcp, 1000);
  EXPECT_EQ(kcp_check(e.kcp, 1003), 1010u);
  ASSERT_EQ(kcp_send(e.kcp, "c", 1, 0), 0);
  kcp_update(e.kcp, 1010);  // sent; resend due at 1010 + rto (200)
  // The next flush at 1020 comes before the resend at 1210, and the earlier of the two is
  // reported.
  EXPECT_EQ(kcp_check(e.kcp, 1011), 1020u);
  EXPECT_EQ(kcp_check(e.kcp, 1015), 1020u);
  EXPECT_EQ(kcp_check(e.kcp, 1000 + 20000), 1000u + 20000u) << "a clock jump is due now";
}

TEST(KcpEngine, FirstRetransmissionWaitsRtoPlusAnEighthWithoutNodelay) {
  for (int nodelay : {0, 1}) {
    Engine e;
    kcp_set_nodelay(e.kcp, nodelay, 10, 0, 1);
    ASSERT_EQ(kcp_send(e.kcp, "r", 1, 0), 0);
    kcp_update(e.kcp, 0);
    ASSERT_EQ(e.out.datagrams.size(), 1u);
    // With nodelay off an eighth of the rto is added: 200 + 200 / 8 = 225.
    uint32_t due = nodelay ? 200 : 200 + 25;
    auto* seg = reinterpret_cast<KcpSegment*>(e.kcp->snd_buf.next);
    EXPECT_EQ(seg->resendts, due) << nodelay;
    for (uint32_t t = 10; t < due; t += 5) kcp_update(e.kcp, t);
    EXPECT_EQ(e.out.datagrams.size(), 1u) << nodelay;
    kcp_update(e.kcp, due);
    // Resends happen only in a flush, and flushes fall on the 10 ms grid. A segment due at 225
    // misses the update at 225, since the next flush is at 230, and goes out in this one.
    kcp_update(e.kcp, due + 10);
    EXPECT_EQ(e.out.datagrams.size(), 2u) << nodelay;
    EXPECT_EQ(e.kcp->xmit, 1u);
  }
}

TEST(KcpEngine, FastResendAfterTwoLaterAcksHasNoLimit) {
  Engine e;
  kcp_set_nodelay(e.kcp, 1, 10, 2, 1);
  kcp_set_wndsize(e.kcp, 64, 64);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(kcp_send(e.kcp, "f", 1, 0), 0);
  uint32_t now = 0;
  kcp_update(e.kcp, now);
  // Walks datagrams segment by segment, 24 + len bytes at a time, because one datagram can hold
  // several pushes.
  auto count_sends_of_sn0 = [&] {
    int n = 0;
    for (const std::string& d : e.out.datagrams) {
      for (size_t off = 0; off + 24 <= d.size();) {
        kcp_format::Header h = kcp_format::DecodeHeader(d.data() + off);
        if (h.cmd == 81 && h.sn == 0) ++n;
        off += 24 + h.len;
      }
    }
    return n;
  };
  ASSERT_EQ(count_sends_of_sn0(), 1);
  uint32_t next_sn = 1;
  // The acks name sn 1 to 8 and keep una at 0, so sn 0 stays unacknowledged. Two later acks reach
  // the threshold of 2, and each round must add one more send. Time ends at 40, well before the
  // 200 ms timeout, so the timer cannot be the cause.
  for (int round = 0; round < 4; ++round) {
    for (int k = 0; k < 2; ++k) {
      std::string ack = Segment({e.kcp->conv, 82, 0, 64, now, next_sn++, 0, 0});
      ASSERT_EQ(kcp_input(e.kcp, ack.data(), static_cast<int>(ack.size())), 0);
    }
    now += 10;
    kcp_update(e.kcp, now);
    EXPECT_EQ(count_sends_of_sn0(), 2 + round) << "round " << round;
  }
}

TEST(KcpEngine, ZeroRemoteWindowProbesWithGrowingWaits) {
  Engine e;
  kcp_set_nodelay(e.kcp, 1, 10, 2, 1);
  kcp_update(e.kcp, 0);
  std::string closed = Segment({e.kcp->conv, 84, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(kcp_input(e.kcp, closed.data(), static_cast<int>(closed.size())), 0);
  std::vector<uint32_t> probes;
  uint32_t t = 0;
  for (; t <= 300000; t += 10) {
    e.out.datagrams.clear();
    kcp_update(e.kcp, t);
    for (const std::string& d : e.out.datagrams) {
      // Byte 4 is the command, right after the 4-byte conv. Looking at the first segment is enough
      // because no data or ack is waiting to go ahead of the probe.
      if (d.size() >= 24 && static_cast<uint8_t>(d[4]) == 83) probes.push_back(t);
    }
  }
  ASSERT_GE(probes.size(), 5u);
  // The first flush that sees the closed window is at 10.
  EXPECT_EQ(probes[0], 10u + 7000u);
  // Each wait is half as long again as the one before: 7000, 10500, 15750.
  EXPECT_EQ(probes[1] - probes[0], 10500u);
  EXPECT_EQ(probes[2] - probes[1], 15750u);
  for (size_t i = 1; i < probes.size(); ++i) EXPECT_LE(probes[i] - probes[i - 1], 120000u);
}

TEST(KcpEngine, DeadLinkMarksTheStateAndKeepsSending) {
  Engine e;
  kcp_set_nodelay(e.kcp, 1, 10, 0, 1);
  ASSERT_EQ(kcp_send(e.kcp, "d", 1, 0), 0);
  uint32_t t = 0;
  // The time limit ends the loop if the state never changes. It changes when the segment has been
  // sent dead_link times, 20 by default.
  while (e.kcp->state == 0 && t < 100000000) {
    kcp_update(e.kcp, t);
    t += 10;
  }
  EXPECT_EQ(e.kcp->state, 0xFFFFFFFFu);
  auto* seg = reinterpret_cast<KcpSegment*>(e.kcp->snd_buf.next);
  EXPECT_EQ(seg->xmit, 20u);
  // The segment stays in snd_buf after the link is marked dead.
  EXPECT_EQ(QueueLength(&e.kcp->snd_buf), 1);
}

TEST(KcpEngine, LogLinesNeedTheirMaskAndAWriter) {
  struct Lines {
    std::vector<std::string> text;
  } lines;
  Engine e;
  // Replaces the Captured pointer, so output must be replaced as well: Capture would cast lines to
  // the wrong type. lines is declared before the engine and therefore outlives it.
  e.kcp->user = &lines;
  e.kcp->output = [](const char*, int len, KcpControlBlock*, void*) { return len; };
  e.kcp->writelog = [](const char* text, KcpControlBlock*, void* user) {
    static_cast<Lines*>(user)->text.emplace_back(text);
  };
  EXPECT_FALSE(kcp_can_log(e.kcp, 2));
  // Bit 2 enables the line about input bytes and bit 64 the one about a received probe.
  e.kcp->logmask = 2 | 64;
  EXPECT_TRUE(kcp_can_log(e.kcp, 2));
  std::string probe = Segment({e.kcp->conv, 83, 0, 32, 0, 0, 0, 0});
  ASSERT_EQ(kcp_input(e.kcp, probe.data(), static_cast<int>(probe.size())), 0);
  EXPECT_EQ(lines.text, (std::vector<std::string>{"[RI] 24 bytes", "input probe"}));
}

}  // namespace
