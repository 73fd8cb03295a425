// A scripted hostile peer on other loopback addresses, and a lossy reordering link,
// while an honest pair of contexts keeps delivering.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fennet.h"
#include "fennet/src/connection.h"
#include "fennet/src/context.h"
#include "fennet/src/control_format.h"
#include "fennet/src/kcp.h"
#include "fennet/src/kcp_format.h"
#include "tests/fennet/kcp_peer.h"
#include "tests/fennet/lossy_proxy.h"
#include "tests/fennet/udp_socket.h"

namespace {

using kcp_test::Eventually;
using kcp_test::Ipv4;
using kcp_test::KcpPeer;
using kcp_test::kLoopback;
using kcp_test::LoopbackSettings;
using kcp_test::UdpSocket;

// Runs real contexts over loopback UDP and checks what they deliver while raw sockets or a proxy
// interfere. The hostile sockets use the same tokens as the honest peers and encode correct
// segments, so what sets their traffic apart is the source address. The usual path is to open a
// connection with arq_add_conn, disturb it, and let ExchangeAndCheck compare everything received
// so far. Event counts and the locked connection table then show whether anything was opened or
// closed that should not have been.
constexpr uint32_t kHostileA = 0x7F000002;  // 127.0.0.2
constexpr uint32_t kHostileB = 0x7F000003;  // 127.0.0.3

// One KCP push segment carrying payload.
std::string Segment(uint32_t conv, uint32_t sn, const std::string& payload, uint8_t frg = 0) {
  std::string d(kcp_format::kHeaderSize, '\0');
  // Zeroes ts and una, so the segment acknowledges nothing.
  kcp_format::Header h{};
  h.conv = conv;
  h.cmd = kcp_format::kCmdPush;
  h.frg = frg;
  h.wnd = 128;
  h.sn = sn;
  h.len = static_cast<uint32_t>(payload.size());
  kcp_format::EncodeHeader(d.data(), h);
  return d + payload;
}

// The id goes both into the segment header and into the hello itself. sn is 0 because a hello is
// the first segment of its connection.
std::string HelloDatagram(const ArqSettings& s, uint32_t conv) {
  char hello[control_format::kHelloSize];
  control_format::PutHello(hello, s.connect_token, conv);
  return Segment(conv, 0, std::string(hello, sizeof hello));
}

// The explicit length keeps zero bytes inside the token.
std::string TokenPayload(const control_format::Token& t) {
  return std::string(reinterpret_cast<const char*>(t.bytes), control_format::kTokenSize);
}

// Takes the context's mutex because the table changes while the test polls it. Entries that have
// not finished opening are counted too.
int TableSize(ArqContext* ctx) {
  std::lock_guard<std::mutex> lock(ctx->mutex);
  return ctx->conns->keys->count;
}

bool InTable(ArqContext* ctx, uint32_t id) {
  std::lock_guard<std::mutex> lock(ctx->mutex);
  return hashmap_find(ctx->conns, static_cast<int32_t>(id)) != nullptr;
}

// The number prefix is not cut to len: i = 0 with len 1 gives "0:", two bytes. Callers therefore
// use the size of the result. The filler depends on i as well, so mixed-up messages differ in more
// than their prefix.
std::string Numbered(int i, size_t len) {
  std::string s = std::to_string(i) + ":";
  while (s.size() < len) s.push_back(static_cast<char>('a' + (s.size() + i) % 26));
  return s;
}

// Sends n numbered messages each way on id and checks they all arrive, once, in order.
void ExchangeAndCheck(KcpPeer& a, KcpPeer& b, uint32_t id, int first, int n) {
  // first must equal the number of messages already exchanged on this id, because the peers keep
  // the earlier ones and the totals below are compared exactly.
  for (int i = first; i < first + n; ++i) {
    // Sizes run from 1 to 1500, for example 1 + 740 = 741 for i = 20.
    std::string m = Numbered(i, static_cast<size_t>(1 + (i * 37) % 1500));
    ASSERT_EQ(arq_send(a.ctx(), id, m.data(), static_cast<int>(m.size())), static_cast<int>(m.size()));
    ASSERT_EQ(arq_send(b.ctx(), id, m.data(), static_cast<int>(m.size())), static_cast<int>(m.size()));
  }
  ASSERT_TRUE(b.WaitForMessages(id, static_cast<size_t>(first + n)));
  ASSERT_TRUE(a.WaitForMessages(id, static_cast<size_t>(first + n)));
  std::vector<kcp_test::Message> at_a = a.MessagesOf(id), at_b = b.MessagesOf(id);
  // The wait above asks for enough messages, and this exact count then catches a duplicate or
  // forged one that has been delivered.
  ASSERT_EQ(at_a.size(), static_cast<size_t>(first + n));
  ASSERT_EQ(at_b.size(), static_cast<size_t>(first + n));
  for (int i = first; i < first + n; ++i) {
    std::string m = Numbered(i, static_cast<size_t>(1 + (i * 37) % 1500));
    ASSERT_EQ(at_b[static_cast<size_t>(i)].data, m) << i;
    ASSERT_EQ(at_a[static_cast<size_t>(i)].data, m) << i;
  }
}

// Whether datagrams from sock leave with its own address. Wine binds a UDP socket to the
// any-address whatever address it is given, so there everything leaves from 127.0.0.1.
bool SentFromItsOwnAddress(UdpSocket& sock, uint32_t addr) {
  UdpSocket probe(kLoopback);
  std::string bytes;
  uint32_t from = 0;
  return sock.SendTo("probe", kLoopback, probe.port()) &&
         probe.Receive(&bytes, &from, nullptr, 5000) && from == addr;
}

TEST(KcpHostileTest, ForgedTrafficFromOtherAddressesChangesNothing) {
  UdpSocket evil(kHostileA);
  if (!SentFromItsOwnAddress(evil, kHostileA)) {
    GTEST_SKIP() << "datagrams do not leave from 127.0.0.2 on this platform";
  }
  ArqSettings s = LoopbackSettings();
  s.max_conns = 64;
  s.new_conns_per_second = 500;
  KcpPeer a(0, s), b(0, s);
  constexpr uint32_t kId = 20;
  ASSERT_EQ(arq_add_conn(a.ctx(), kId, Ipv4(kLoopback), b.port(), 0), 0);
  ASSERT_TRUE(b.WaitForEvent(ArqConnSuccss, kId));
  ExchangeAndCheck(a, b, kId, 0, 20);

  // Takeover: a fresh hello for the live id from another address.
  ASSERT_TRUE(evil.SendTo(HelloDatagram(s, kId), kLoopback, b.port()));
  // Forged close and accept, at every plausible sequence number.
  for (uint32_t sn = 0; sn < 64; ++sn) {
    // Covering 0 to 63 includes the sn the receiver expects next, so a forged token cannot be
    // passed over merely for being out of order.
    evil.SendTo(Segment(kId, sn, TokenPayload(s.close_token)), kLoopback, b.port());
    evil.SendTo(Segment(kId, sn, TokenPayload(s.close_token)), kLoopback, a.port());
    evil.SendTo(Segment(kId, sn, TokenPayload(s.accept_token)), kLoopback, a.port());
  }
  // The library's own ids are never made from the wire.
  evil.SendTo(HelloDatagram(s, ARQ_ID_UDP), kLoopback, b.port());
  // Longer than any datagram the service reads.
  evil.SendTo(Segment(kId, 0, std::string(3000, 'L')), kLoopback, b.port());

  // Continues the numbering at 20, so a forged payload delivered as data would upset the count or
  // the order.
  ExchangeAndCheck(a, b, kId, 20, 20);
  EXPECT_EQ(b.CountEvents(ArqConnRemoteClose, kId), 0);
  EXPECT_EQ(a.CountEvents(ArqConnRemoteClose, kId), 0);
  // Still one opening: the repeated hello for the live id did not start the connection again.
  EXPECT_EQ(b.CountEvents(ArqConnSuccss, kId), 1);
  EXPECT_EQ(b.CountEvents(ArqConnSuccss, ARQ_ID_UDP), 0);
  EXPECT_FALSE(InTable(b.ctx(), ARQ_ID_UDP));
  std::vector<kcp_test::Message> at_b = b.MessagesOf(kId);
  // The source port of the newest message is still a's, so b did not move the connection to the
  // other sender.
  EXPECT_EQ(at_b.back().info.port, a.port());
}

TEST(KcpHostileTest, ForgedAcceptDoesNotOpenAnOutgoingConnection) {
  ArqSettings s = LoopbackSettings();
  KcpPeer a(0, s);
  UdpSocket silent(kLoopback);  // reads nothing, answers nothing
  // arq_add_conn blocks until the connection opens or fails, so it needs its own thread. With no
  // genuine answer it must return -2.
  std::thread opener([&] { EXPECT_EQ(arq_add_conn(a.ctx(), 21, Ipv4(kLoopback), silent.port(), 0), -2); });
  // Waits for the pending entry so that the forged accepts meet a connection that is still
  // opening.
  ASSERT_TRUE(Eventually([&] { return InTable(a.ctx(), 21); }));
  UdpSocket evil(kHostileB);
  for (int round = 0; round < 20; ++round) {
    evil.SendTo(Segment(21, 0, TokenPayload(s.accept_token)), kLoopback, a.port());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Joining first means the attempt has ended before the events are counted.
  opener.join();
  EXPECT_EQ(a.CountEvents(ArqConnSuccss, 21), 0);
}

TEST(KcpHostileTest, HelloFloodLeavesTheHonestPairDelivering) {
  ArqSettings s = LoopbackSettings();
  s.max_conns = 256;
  s.new_conns_per_second = 2000;
  KcpPeer a(0, s), b(0, s);
  constexpr uint32_t kId = 30;
  // Opened before the flood starts, so the honest connection already has its place in the table.
  ASSERT_EQ(arq_add_conn(a.ctx(), kId, Ipv4(kLoopback), b.port(), 0), 0);

  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    UdpSocket evil(kHostileB);
    // 50000 different ids against a table of 256, starting at 100000 to stay clear of the honest
    // id 30.
    for (uint32_t i = 0; i < 50000; ++i) {
      evil.SendTo(HelloDatagram(s, 100000 + i), kLoopback, b.port());
      if (i % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    flooding = false;
  });
  int round = 0;
  while (flooding.load()) {
    // round * 20 is the number of messages already sent each way, as ExchangeAndCheck requires.
    ExchangeAndCheck(a, b, kId, round * 20, 20);
    ++round;
  }
  flood.join();
  // Gives at least one exchange even if the flood ends before the loop is entered.
  ExchangeAndCheck(a, b, kId, round * 20, 20);
  EXPECT_LE(TableSize(b.ctx()), s.max_conns);
}

TEST(KcpHostileTest, PerAddressCapAndUnansweredHellosExpire) {
  ArqSettings s = LoopbackSettings();
  s.max_conns_per_addr = 5;
  KcpPeer b(0, s);
  UdpSocket evil(kHostileA);
  // Hello datagrams whose hello message never completes: a second fragment is missing.
  for (uint32_t i = 0; i < 20; ++i) {
    char hello[control_format::kHelloSize];
    control_format::PutHello(hello, s.connect_token, 500 + i);
    // frg 1 promises another fragment that is not sent, so the hello cannot be reassembled and the
    // entry stays unopened.
    evil.SendTo(Segment(500 + i, 0, std::string(hello, sizeof hello), 1), kLoopback, b.port());
  }
  // Of 20 ids from one address just 5 get entries. They then have to expire without an opening or
  // closing event.
  ASSERT_TRUE(Eventually([&] { return TableSize(b.ctx()) == 5; }));
  ASSERT_TRUE(Eventually([&] { return TableSize(b.ctx()) == 0; }));
  for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(b.CountEvents(ArqConnSuccss, 500 + i), 0);
  EXPECT_TRUE(b.Events().empty());

  // Another address is not held back by the first one's cap.
  KcpPeer a(0, s);
  ASSERT_EQ(arq_add_conn(a.ctx(), 40, Ipv4(kLoopback), b.port(), 0), 0);
}

// What the engines hold unread, in bytes of memory: each segment's payload and its record.
int64_t HeldBytes(ArqContext* ctx, uint32_t id) {
  std::lock_guard<std::mutex> lock(ctx->mutex);
  auto* conn = static_cast<ArqConnection*>(hashmap_find(ctx->conns, static_cast<int32_t>(id)));
  if (conn == nullptr || conn->transport == nullptr) return -1;
  auto* block = static_cast<KcpControlBlock*>(conn->transport);
  int64_t held = 0;
  for (KcpLink* q : {&block->rcv_buf, &block->rcv_queue}) {
    for (KcpLink* p = q->next; p != q; p = p->next) {
      held += static_cast<int64_t>(sizeof(KcpSegment)) + reinterpret_cast<KcpSegment*>(p)->len;
    }
  }
  return held;
}

// A peer whose segments are as large as a datagram allows, with the first one after
// the hello missing so that nothing can be handed out: the context holds no more than
// its setting, counted in bytes (at most one datagram over it).
TEST(KcpHostileTest, UnreadDataIsBoundedInBytesWhateverTheSegmentSize) {
  ArqSettings s = LoopbackSettings();
  s.max_unread_bytes = 256 * 1024;
  KcpPeer b(0, s);
  UdpSocket peer(kLoopback);
  constexpr uint32_t kConv = 91;
  ASSERT_TRUE(peer.SendTo(HelloDatagram(s, kConv), kLoopback, b.port()));
  ASSERT_TRUE(b.WaitForEvent(ArqConnSuccss, kConv));
  const std::string payload(control_format::kDatagramBufferSize - kcp_format::kHeaderSize, 'm');
  // In bursts that the socket's buffer holds; a raw datagram behind each burst comes to
  // the callback once the burst has been served.
  size_t bursts = 0;
  for (uint32_t sn = 2; sn < 800; ++sn) {
    ASSERT_TRUE(peer.SendTo(Segment(kConv, sn, payload), kLoopback, b.port()));
    if (sn % 40 != 0) continue;
    ASSERT_TRUE(peer.SendTo("behind", kLoopback, b.port()));
    ++bursts;
    ASSERT_TRUE(Eventually([&] { return b.RawDatagrams().size() == bursts; }));
  }
  int64_t held = HeldBytes(b.ctx(), kConv);
  int64_t one_datagram = static_cast<int64_t>(sizeof(KcpSegment)) + control_format::kDatagramBufferSize;
  EXPECT_LE(held, s.max_unread_bytes + one_datagram);
  EXPECT_GT(held, s.max_unread_bytes / 2) << "the peer's segments are taken up to the bound";
}

TEST(KcpLossTest, LossAndReorderDeliverEveryMessageOnceInOrder) {
  KcpPeer a, b;
  kcp_test::LossyLink link{0.10, 20, 0};
  kcp_test::LossyProxy proxy(b.port(), link, link, 1234);
  constexpr uint32_t kId = 50;
  ASSERT_EQ(arq_add_conn(a.ctx(), kId, Ipv4(kLoopback), proxy.front_port(), 0), 0);
  ASSERT_TRUE(b.WaitForEvent(ArqConnSuccss, kId));
  ExchangeAndCheck(a, b, kId, 0, 2000);
  // Without a real loss the run would say nothing about recovery.
  EXPECT_GT(proxy.dropped(), 0);
  EXPECT_EQ(a.CountEvents(ArqConnSuccss, kId), 1);
  EXPECT_EQ(b.CountEvents(ArqConnSuccss, kId), 1);
}

TEST(KcpLossTest, LostOrDelayedAcceptStillOpensOnce) {
  struct Case {
    kcp_test::LossyLink to_server, to_client;
  };
  // The fields of a link are the loss rate, the delay and how many of the first datagrams to drop.
  // Loss is 0 in these rows, which leaves the outcome to the other two.
  const Case cases[] = {
      {{0, 0, 0}, {0, 0, 3}},      // the accept's first datagrams lost
      {{0, 0, 2}, {0, 0, 0}},      // the hello's first datagrams lost
      {{0, 0, 0}, {0, 400, 0}},    // the answers delayed past several resends
  };
  uint32_t id = 60;
  for (const Case& c : cases) {
    KcpPeer a, b;
    kcp_test::LossyProxy proxy(b.port(), c.to_server, c.to_client, id);
    ASSERT_EQ(arq_add_conn(a.ctx(), id, Ipv4(kLoopback), proxy.front_port(), 0), 0) << id;
    ASSERT_TRUE(b.WaitForEvent(ArqConnSuccss, id));
    // A message sent after opening shows that the connection also carries data, whichever
    // handshake datagrams were lost or late.
    EXPECT_EQ(arq_send(a.ctx(), id, "after", 5), 5);
    ASSERT_TRUE(b.WaitForMessages(id, 1));
    // Repeated hellos and accepts must still be reported as a single opening on each side.
    EXPECT_EQ(a.CountEvents(ArqConnSuccss, id), 1) << id;
    EXPECT_EQ(b.CountEvents(ArqConnSuccss, id), 1) << id;
    EXPECT_EQ(b.CountEvents(ArqConnRemoteClose, id), 0) << id;
    ++id;
  }
}

}  // namespace
