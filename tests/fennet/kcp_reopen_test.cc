// One side opening a KCP id again from the same address and port, over the live id or
// after deleting it, with or without the old conversation's messages still in flight,
// over loopback and through a lossy link: the second open succeeds and the new
// conversation carries every one of its messages once, in order, with nothing of the
// old one (its close included) taken into it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <thread>

#include "fennet.h"
#include "tests/fennet/kcp_peer.h"
#include "tests/fennet/kcp_segments.h"
#include "tests/fennet/lossy_proxy.h"
#include "tests/fennet/udp_socket.h"

namespace {

using kcp_test::Eventually;
using kcp_test::Ipv4;
using kcp_test::KcpPeer;
using kcp_test::KcpSegment;
using kcp_test::TokenBytes;
using kcp_test::kLoopback;
using kcp_test::UdpSocket;

enum class Reopen { kOverLiveId, kAfterDelete };
enum class Before { kNothing, kFromOpener, kFromPeer, kBoth };
enum class When { kAtOnce, kOnceQuiet };

struct Case {
  const char* what;
  Reopen how;
  Before in_flight;  // old messages sent just before the reopen
  When when;
  double loss;
};

constexpr uint32_t kId = 7;
constexpr int kMessages = 60;

std::string Numbered(const char* prefix, int i) {
  // Every fifth message spans several segments.
  std::string s = std::string(prefix) + std::to_string(i) + ":";
  s.resize(i % 5 == 0 ? 3000 : 40, static_cast<char>('a' + i % 26));
  return s;
}

void SendAll(KcpPeer& from, const char* prefix) {
  for (int i = 0; i < kMessages; ++i) {
    std::string m = Numbered(prefix, i);
    arq_send(from.ctx(), kId, m.data(), static_cast<int>(m.size()));
  }
}

// The messages of id that begin with prefix, in arrival order.
std::vector<std::string> With(KcpPeer& peer, const std::string& prefix) {
  std::vector<std::string> out;
  for (const kcp_test::Message& m : peer.MessagesOf(kId)) {
    if (m.data.rfind(prefix, 0) == 0) out.push_back(m.data);
  }
  return out;
}

std::vector<std::string> Expected(const char* prefix) {
  std::vector<std::string> out;
  for (int i = 0; i < kMessages; ++i) out.push_back(Numbered(prefix, i));
  return out;
}

// After the first new message arrived, nothing but new messages followed.
bool OnlyNewAfterFirstNew(KcpPeer& peer, const std::string& prefix) {
  bool seen = false;
  for (const kcp_test::Message& m : peer.MessagesOf(kId)) {
    bool is_new = m.data.rfind(prefix, 0) == 0;
    if (seen && !is_new) return false;
    seen = seen || is_new;
  }
  return true;
}

TEST(KcpReopenTest, SecondOpenOfAnIdCarriesOnlyTheNewConversation) {
  const Case cases[] = {
      {"over the live id", Reopen::kOverLiveId, Before::kNothing, When::kAtOnce, 0},
      {"after delete", Reopen::kAfterDelete, Before::kNothing, When::kAtOnce, 0},
      {"over the live id, opener's old messages in flight", Reopen::kOverLiveId, Before::kFromOpener, When::kAtOnce, 0},
      {"after delete, peer's old messages in flight", Reopen::kAfterDelete, Before::kFromPeer, When::kAtOnce, 0},
      {"over the live id, both in flight", Reopen::kOverLiveId, Before::kBoth, When::kAtOnce, 0},
      {"over the live id once quiet", Reopen::kOverLiveId, Before::kFromPeer, When::kOnceQuiet, 0},
      {"after delete once quiet", Reopen::kAfterDelete, Before::kBoth, When::kOnceQuiet, 0},
      {"lossy, over the live id, both in flight", Reopen::kOverLiveId, Before::kBoth, When::kAtOnce, 0.05},
      {"lossy, after delete, both in flight", Reopen::kAfterDelete, Before::kBoth, When::kAtOnce, 0.05},
      {"lossy, after delete once quiet", Reopen::kAfterDelete, Before::kNothing, When::kOnceQuiet, 0.05},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KcpPeer a, b;
    kcp_test::LossyLink link{c.loss, 0, 0};
    kcp_test::LossyProxy proxy(b.port(), link, link, seed++);
    uint16_t to = c.loss > 0 ? proxy.front_port() : b.port();

    ASSERT_EQ(arq_add_conn(a.ctx(), kId, Ipv4(kLoopback), to, 0), 0);
    ASSERT_TRUE(b.WaitForEvent(ArqConnSuccss, kId));
    ASSERT_EQ(arq_send(a.ctx(), kId, "first", 5), 5);
    ASSERT_TRUE(b.WaitForMessages(kId, 1));
    if (c.in_flight == Before::kFromOpener || c.in_flight == Before::kBoth) SendAll(a, "oldA");
    if (c.in_flight == Before::kFromPeer || c.in_flight == Before::kBoth) SendAll(b, "oldB");
    if (c.when == When::kOnceQuiet) {
      ASSERT_TRUE(a.WaitUntilAcked(kId));
      ASSERT_TRUE(b.WaitUntilAcked(kId));
    }
    if (c.how == Reopen::kAfterDelete) {
      ASSERT_EQ(arq_del_conn(a.ctx(), kId), 0);
    }

    ASSERT_EQ(arq_add_conn(a.ctx(), kId, Ipv4(kLoopback), to, 0), 0);
    SendAll(a, "newA");
    SendAll(b, "newB");
    ASSERT_TRUE(Eventually([&] { return With(b, "newA").size() >= kMessages; })) << With(b, "newA").size();
    ASSERT_TRUE(Eventually([&] { return With(a, "newB").size() >= kMessages; })) << With(a, "newB").size();
    ASSERT_TRUE(a.WaitUntilAcked(kId));
    ASSERT_TRUE(b.WaitUntilAcked(kId));

    EXPECT_EQ(With(b, "newA"), Expected("newA"));
    EXPECT_EQ(With(a, "newB"), Expected("newB"));
    EXPECT_TRUE(OnlyNewAfterFirstNew(b, "newA"));
    EXPECT_TRUE(OnlyNewAfterFirstNew(a, "newB"));
    EXPECT_EQ(a.CountEvents(ArqConnRemoteClose, kId), 0);
    EXPECT_EQ(a.CountEvents(ArqConnSuccss, kId), 2);
    std::vector<kcp_test::Event> b_events = b.Events();
    ASSERT_FALSE(b_events.empty());
    EXPECT_EQ(b_events.back().code, ArqConnSuccss) << "the new conversation is open at the peer";
    EXPECT_LE(b.CountEvents(ArqConnRemoteClose, kId), 1);
  }
}

// A peer written by hand that, before and after its accept, sends what an old
// conversation of the id could still have on the way: its close and an acknowledgement
// of an earlier stamp. None of it is taken into the new conversation.
TEST(KcpReopenTest, SegmentsOfAnOlderConversationAreNotTakenIntoTheNewOne) {
  const ArqSettings s = kcp_test::LoopbackSettings();
  KcpPeer a;
  UdpSocket b(kLoopback);
  int opened = 1;
  std::thread opener([&] { opened = arq_add_conn(a.ctx(), kId, Ipv4(kLoopback), b.port(), 0); });
  std::string hello;
  uint16_t a_port = 0;
  ASSERT_TRUE(b.Receive(&hello, nullptr, &a_port, 5000));
  ASSERT_GE(hello.size(), static_cast<size_t>(kcp_format::kHeaderSize));
  uint32_t hello_ts = kcp_format::DecodeHeader(hello.data()).ts;
  const std::string close = TokenBytes(s.close_token);
  using kcp_format::kCmdAck;
  using kcp_format::kCmdPush;

  // Before the peer has acknowledged anything of ours: its data and its close.
  ASSERT_TRUE(b.SendTo(KcpSegment(kId, kCmdPush, 1, 1, close, 0, 900), kLoopback, a_port));
  ASSERT_TRUE(b.SendTo(KcpSegment(kId, kCmdPush, 2, 1, "old", 0, 900), kLoopback, a_port));
  // An acknowledgement of a stamp from before this record.
  ASSERT_TRUE(b.SendTo(KcpSegment(kId, kCmdAck, 0, 1, "", 0, hello_ts - 1000), kLoopback, a_port));
  // The answer: our hello acknowledged, then the accept.
  ASSERT_TRUE(b.SendTo(KcpSegment(kId, kCmdAck, 0, 1, "", 0, hello_ts) +
                           KcpSegment(kId, kCmdPush, 0, 1, TokenBytes(s.accept_token), 0, 1000),
                       kLoopback, a_port));
  opener.join();
  ASSERT_EQ(opened, 0);
  // Stamped before the accept: older than this conversation.
  ASSERT_TRUE(b.SendTo(KcpSegment(kId, kCmdPush, 1, 1, close, 0, 999), kLoopback, a_port));
  ASSERT_TRUE(b.SendTo(KcpSegment(kId, kCmdPush, 2, 1, "old", 0, 999), kLoopback, a_port));
  ASSERT_TRUE(b.SendTo(KcpSegment(kId, kCmdPush, 1, 1, "new", 0, 1001), kLoopback, a_port));
  ASSERT_TRUE(a.WaitForMessages(kId, 1));
  ASSERT_TRUE(b.SendTo(KcpSegment(kId, kCmdPush, 2, 1, "next", 0, 1002), kLoopback, a_port));
  ASSERT_TRUE(a.WaitForMessages(kId, 2));
  std::vector<kcp_test::Message> got = a.MessagesOf(kId);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].data, "new");
  EXPECT_EQ(got[1].data, "next");
  EXPECT_EQ(a.CountEvents(ArqConnRemoteClose, kId), 0);
}

}  // namespace
