// The UDP service's passes over the scripted platform, against a peer engine driven by
// the test: the handshake and its retransmission, reopen, the control messages, the
// idle test across the clock's wrap, and what is too long to read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fennet/src/kcp.h"
#include "fennet/src/kcp_transport.h"
#include "tests/fennet/scripted_context.h"

namespace {

using kcp_test::HelloSegment;
using kcp_test::KcpSegment;
using kcp_test::ScriptedContext;
using kcp_test::TokenBytes;

const fennet::Ipv4Endpoint kPeer{0x0A000002, 5000};

// The other end: a real engine whose datagrams arrive at the context from kPeer.
class PeerEngine {
 public:
  PeerEngine(ScriptedContext& sc, uint32_t conv, fennet::Ipv4Endpoint from = kPeer)
      : sc_(sc), from_(from) {
    block_ = kcp_create(conv, this);
    block_->output = [](const char* buf, int len, KcpControlBlock*, void* user) {
      auto* self = static_cast<PeerEngine*>(user);
      std::string d(buf, static_cast<size_t>(len));
      if (self->held_ != nullptr) {
        self->held_->push_back(std::move(d));
      } else {
        self->sc_.env().Queue(self->from_, std::move(d));
      }
      return len;
    };
    kcp_set_nodelay(block_, 1, 10, 2, 1);
    kcp_set_mtu(block_, kKcpMtu);
    kcp_set_wndsize(block_, kKcpWindow, kKcpWindow);
  }
  ~PeerEngine() { kcp_release(block_); }

  void Send(const std::string& m) { kcp_send(block_, m.data(), static_cast<int>(m.size()), 0); }
  // What this end outputs goes into *held (nullptr: to the context again).
  void Hold(std::vector<std::string>* held) { held_ = held; }
  // What this end owes and may send leaves now; the context reads it at its next pass.
  void Flush() { kcp_flush(block_); }
  void Input(const std::vector<fennet::ScriptedEnv::Datagram>& sent) {
    for (const auto& d : sent) kcp_input(block_, d.bytes.data(), static_cast<int>(d.bytes.size()));
  }
  // Delivers what the context sent to this peer, then lets both sides run.
  void Step(int turns = 1) {
    for (int t = 0; t < turns; ++t) {
      for (const auto& d : sc_.env().TakeSent()) {
        if (d.peer.addr == from_.addr && d.peer.port == from_.port) {
          kcp_input(block_, d.bytes.data(), static_cast<int>(d.bytes.size()));
        }
      }
      kcp_update(block_, sc_.env().NowMs());
      sc_.Turn();
      sc_.env().Advance(10);
    }
  }
  std::vector<std::string> Received() {
    std::vector<std::string> out;
    char buf[200000];
    int n;
    while ((n = kcp_recv(block_, buf, sizeof buf)) >= 0) out.emplace_back(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  ScriptedContext& sc_;
  fennet::Ipv4Endpoint from_;
  KcpControlBlock* block_;
  std::vector<std::string>* held_ = nullptr;
};

std::string Hello(const ArqSettings& s, uint32_t id) {
  char hello[control_format::kHelloSize];
  control_format::PutHello(hello, s.connect_token, id);
  return std::string(hello, sizeof hello);
}

using Segments = std::vector<std::pair<kcp_format::Header, std::string>>;

// Every segment of the given datagrams, with its payload.
Segments SegmentsOf(const std::vector<fennet::ScriptedEnv::Datagram>& sent) {
  Segments out;
  for (const auto& d : sent) {
    for (size_t at = 0; at + kcp_format::kHeaderSize <= d.bytes.size();) {
      kcp_format::Header h = kcp_format::DecodeHeader(d.bytes.data() + at);
      out.emplace_back(h, d.bytes.substr(at + kcp_format::kHeaderSize, h.len));
      at += kcp_format::kHeaderSize + h.len;
    }
  }
  return out;
}

int CountCmd(const Segments& segments, uint8_t cmd) {
  int n = 0;
  for (const auto& seg : segments) n += seg.first.cmd == cmd;
  return n;
}

int Count(const kcp_test::Recorded& log, int code) {
  int n = 0;
  for (const auto& e : log.events) n += e.first == code;
  return n;
}

TEST(UdpServiceTest, HelloOpensOnceEvenWhenRetransmitted) {
  ArqSettings s = arq_default_settings();
  ScriptedContext sc(s);
  std::string hello = HelloSegment(s, 9);
  ASSERT_EQ(hello.size(), 44u);
  sc.env().Queue(kPeer, hello);
  sc.Turn();
  sc.env().Queue(kPeer, hello);  // the peer resent before our accept arrived
  sc.Turn();
  sc.env().Advance(20);
  sc.Turn();
  EXPECT_EQ(Count(sc.log(), ArqConnSuccss), 1);
  EXPECT_EQ(Count(sc.log(), ArqConnRemoteClose), 0);
  ASSERT_EQ(sc.log().events.size(), 1u);
  EXPECT_EQ(sc.log().events[0].second.id, 9u);
  EXPECT_EQ(sc.log().events[0].second.port, 5000);

  bool accept_sent = false;
  for (const auto& d : sc.env().TakeSent()) {
    EXPECT_EQ(d.peer.addr, kPeer.addr);
    // An acknowledgement may share the datagram.
    for (size_t at = 0; at + kcp_format::kHeaderSize <= d.bytes.size();) {
      kcp_format::Header h = kcp_format::DecodeHeader(d.bytes.data() + at);
      EXPECT_EQ(h.conv, 9u);
      if (h.cmd == kcp_format::kCmdPush) {
        EXPECT_EQ(d.bytes.substr(at + 24, h.len), TokenBytes(s.accept_token));
        accept_sent = true;
      }
      at += kcp_format::kHeaderSize + h.len;
    }
  }
  EXPECT_TRUE(accept_sent);
}

// Nothing waits for the engine's next update (10 ms) when it can leave now: the accept
// leaves in the pass that read the hello, a datagram's worth of acks with the receive pass
// (fewer a millisecond later), and data held back by a full pipe as soon as the acks for it
// arrive.
TEST(UdpServiceTest, AcceptAcksAndReleasedDataLeaveWithoutWaitingForTheUpdate) {
  ArqSettings s = arq_default_settings();
  ScriptedContext sc(s);
  PeerEngine peer(sc, 9);
  peer.Send(Hello(s, 9));
  peer.Step(1);
  peer.Flush();
  sc.Turn();  // the clock does not move between the read of the hello and the accept
  auto sent = sc.env().TakeSent();
  bool accepted = false;
  for (const auto& seg : SegmentsOf(sent)) {
    accepted |= seg.first.cmd == kcp_format::kCmdPush && seg.second == TokenBytes(s.accept_token);
  }
  EXPECT_TRUE(accepted);
  EXPECT_EQ(Count(sc.log(), ArqConnSuccss), 1);
  peer.Input(sent);
  peer.Step(3);
  peer.Received();

  sc.Turn();  // the engine's update is not due again for 10 ms
  sc.env().TakeSent();

  // One datagram's ack waits for the service pass a millisecond later, not for the update.
  peer.Send("data");
  peer.Flush();
  arq_udp_recv_all(sc.ctx());
  EXPECT_EQ(sc.env().SentCount(), 0u);
  sc.env().Advance(1);
  arq_kcp_service(sc.ctx());
  auto sent_now = sc.env().TakeSent();
  Segments segments = SegmentsOf(sent_now);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].first.cmd, kcp_format::kCmdAck);
  EXPECT_EQ(segments[0].first.sn, 1u);  // the hello was 0
  peer.Input(sent_now);

  // A datagram's worth of acks leaves with the receive pass itself.
  for (int i = 0; i < 19; ++i) peer.Send("m" + std::to_string(i));
  peer.Flush();
  arq_udp_recv_all(sc.ctx());
  sent_now = sc.env().TakeSent();
  EXPECT_EQ(CountCmd(SegmentsOf(sent_now), kcp_format::kCmdAck), 19);
  peer.Input(sent_now);

  // 225 segments go at once; the next message waits behind them for their acks, which
  // let it out in the receive pass that reads them.
  std::string big(100000, 'b');
  ASSERT_EQ(arq_send(sc.ctx(), 9, big.data(), static_cast<int>(big.size())), 100000);
  sent = sc.env().TakeSent();
  EXPECT_EQ(CountCmd(SegmentsOf(sent), kcp_format::kCmdPush), 225);
  ASSERT_EQ(arq_send(sc.ctx(), 9, "tail", 4), 4);
  EXPECT_EQ(sc.env().SentCount(), 0u);
  peer.Input(sent);
  peer.Flush();
  arq_udp_recv_all(sc.ctx());
  segments = SegmentsOf(sc.env().TakeSent());
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].first.cmd, kcp_format::kCmdPush);
  EXPECT_EQ(segments[0].second, "tail");
}

TEST(UdpServiceTest, FreshHelloAfterTheHandshakeReopens) {
  ArqSettings s = arq_default_settings();
  ScriptedContext sc(s);
  PeerEngine peer(sc, 9);
  peer.Send(Hello(s, 9));
  peer.Step(10);
  ASSERT_EQ(peer.Received(), std::vector<std::string>{TokenBytes(s.accept_token)});
  ArqConnection* first = sc.Find(9);
  ASSERT_NE(first, nullptr);

  // Our accept is acknowledged and older than 3000 ms: the same 44 bytes now reopen.
  sc.env().Advance(3100);
  sc.env().Queue(kPeer, HelloSegment(s, 9));
  sc.Turn();
  sc.env().Advance(20);
  sc.Turn();
  ASSERT_EQ(sc.log().events.size(), 3u);
  EXPECT_EQ(sc.log().events[1].first, ArqConnRemoteClose);
  EXPECT_EQ(sc.log().events[2].first, ArqConnSuccss);
  EXPECT_EQ(sc.TableSize(), 1);
}

TEST(UdpServiceTest, ControlMessagesOnAnOpenConnection) {
  ArqSettings s = arq_default_settings();
  ScriptedContext sc(s);
  PeerEngine peer(sc, 9);
  peer.Send(Hello(s, 9));
  peer.Step(5);
  std::string sixteen(16, 'q');
  std::string twenty(20, 'w');
  peer.Send(sixteen);
  peer.Send(twenty);
  peer.Send(TokenBytes(s.accept_token));  // a late accept: consumed
  peer.Send(Hello(s, 9));                 // a hello on the live connection: answered
  peer.Step(5);
  ASSERT_EQ(sc.log().messages.size(), 2u);
  EXPECT_EQ(sc.log().messages[0].first, sixteen);
  EXPECT_EQ(sc.log().messages[1].first, twenty);
  EXPECT_EQ(Count(sc.log(), ArqConnSuccss), 2);
  std::vector<std::string> answers = peer.Received();
  EXPECT_EQ(answers, (std::vector<std::string>{TokenBytes(s.accept_token), TokenBytes(s.accept_token)}));

  peer.Send(TokenBytes(s.close_token));
  peer.Step(3);
  EXPECT_EQ(Count(sc.log(), ArqConnRemoteClose), 1);
  EXPECT_EQ(sc.Find(9), nullptr);
  EXPECT_EQ(sc.log().messages.size(), 2u);
}

TEST(UdpServiceTest, IdleTestIsSignedAcrossTheClockWrap) {
  ArqSettings s = arq_default_settings();
  ScriptedContext sc(s);
  sc.ctx()->conn_timeout_ms = 1000;
  sc.env().Advance(0xFFFFFFFFu - 300 - sc.env().NowMs());
  PeerEngine peer(sc, 9);
  peer.Send(Hello(s, 9));
  peer.Step(3);
  ASSERT_NE(sc.Find(9), nullptr);
  sc.env().Advance(700);  // past the wrap, 730 ms idle
  sc.Turn();
  EXPECT_NE(sc.Find(9), nullptr);
  sc.env().Advance(400);
  sc.Turn();
  EXPECT_EQ(sc.Find(9), nullptr);
  EXPECT_EQ(Count(sc.log(), ArqConnTimeOut), 1);
}

TEST(UdpServiceTest, OverLongMessagesAndDatagramsAreDropped) {
  ArqSettings s = arq_default_settings();
  ScriptedContext sc(s, 4096);
  PeerEngine peer(sc, 9);
  peer.Send(Hello(s, 9));
  peer.Step(3);
  peer.Send(std::string(5000, 'B'));  // more than the receive size
  peer.Send("behind");
  peer.Step(10);
  ASSERT_EQ(sc.log().messages.size(), 1u);
  EXPECT_EQ(sc.log().messages[0].first, "behind");

  // A datagram longer than the service's buffer, then an empty one that ends the pass.
  sc.env().Queue(kPeer, KcpSegment(9, kcp_format::kCmdPush, 50, 0, std::string(2000, 'x')));
  sc.env().Queue(kPeer, std::string());
  sc.env().Queue(kPeer, std::string(5, 'r'));
  arq_udp_recv_all(sc.ctx());
  EXPECT_EQ(sc.log().messages.size(), 1u);
  arq_udp_recv_all(sc.ctx());
  ASSERT_EQ(sc.log().messages.size(), 2u);
  EXPECT_EQ(sc.log().messages[1].first, std::string(5, 'r'));
  EXPECT_EQ(sc.log().messages[1].second.id, 0u);
}

TEST(UdpServiceTest, DatagramsFeedOnlyTheirPeersKcpRecords) {
  ArqSettings s = arq_default_settings();
  ScriptedContext sc(s);
  PeerEngine peer(sc, 9);
  peer.Send(Hello(s, 9));
  peer.Step(3);
  // Same address, other port: neither data nor close is taken.
  fennet::Ipv4Endpoint other_port{kPeer.addr, 5001};
  sc.env().Queue(other_port, KcpSegment(9, kcp_format::kCmdPush, 1, 0, TokenBytes(s.close_token)));
  sc.env().Queue(other_port, KcpSegment(9, kcp_format::kCmdPush, 1, 0, "data"));
  // Another address: a fresh hello is a takeover and dropped.
  sc.env().Queue(fennet::Ipv4Endpoint{0x0A000009, 5000}, HelloSegment(s, 9));
  // The library's ids.
  sc.env().Queue(kPeer, HelloSegment(s, ARQ_ID_UDP));
  for (int i = 0; i < 5; ++i) {
    sc.Turn();
    sc.env().Advance(10);
  }
  EXPECT_NE(sc.Find(9), nullptr);
  EXPECT_EQ(sc.Find(ARQ_ID_UDP), nullptr);
  EXPECT_EQ(Count(sc.log(), ArqConnRemoteClose), 0);
  EXPECT_TRUE(sc.log().messages.empty());
  EXPECT_EQ(sc.TableSize(), 1);
}

// A burst that fills the receive window at once, behind a lost datagram, is read before
// its acks leave: they announce the window the reads open again, not a closed one, which
// the peer would only probe 7 seconds later if the answer that reopens it were lost.
TEST(UdpServiceTest, AcksOfAFilledHoleAnnounceTheWindowTheReadsReopen) {
  ArqSettings s = arq_default_settings();
  ScriptedContext sc(s);
  PeerEngine peer(sc, 9);
  peer.Send(Hello(s, 9));
  peer.Step(3);
  ASSERT_EQ(Count(sc.log(), ArqConnSuccss), 1);

  std::vector<std::string> held;
  peer.Hold(&held);
  for (int i = 0; i < kKcpWindow; ++i) peer.Send("m");
  peer.Flush();
  ASSERT_GT(held.size(), 2u);
  for (size_t i = 2; i < held.size(); ++i) sc.env().Queue(kPeer, held[i]);
  sc.Turn();
  sc.env().TakeSent();
  sc.env().Queue(kPeer, held[0]);
  sc.env().Queue(kPeer, held[1]);
  for (int turn = 0; turn < 3; ++turn) {
    arq_udp_recv_all(sc.ctx());
    sc.env().Advance(1);
    arq_kcp_service(sc.ctx());
    for (const auto& seg : SegmentsOf(sc.env().TakeSent())) {
      EXPECT_GT(seg.first.wnd, 0u) << "cmd " << int(seg.first.cmd) << " sn " << seg.first.sn;
    }
  }
  EXPECT_EQ(sc.log().messages.size(), static_cast<size_t>(kKcpWindow) + 0);
}

}  // namespace
