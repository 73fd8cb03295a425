// Two contexts on loopback opening KCP connections to each other: the handshake bytes,
// messages of the sizes around a segment's payload and the message limit, raw
// datagrams, close, reopen and the idle timeout.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fennet.h"
#include "fennet/src/connection.h"
#include "fennet/src/context.h"
#include "fennet/src/kcp_format.h"
#include "tests/fennet/kcp_peer.h"

namespace {

using kcp_test::Eventually;
using kcp_test::Ipv4;
using kcp_test::KcpPeer;
using kcp_test::kLoopback;
using kcp_test::LoopbackSettings;

// The real platform, with every datagram the context sends kept.
class SentLog : public fennet::Env {
 public:
  struct Datagram {
    std::string bytes;
    fennet::Ipv4Endpoint to;
  };
  uint32_t NowMs() override { return base_->NowMs(); }
  void SleepMs(uint32_t ms) override { base_->SleepMs(ms); }
  int OpenUdp() override { return base_->OpenUdp(); }
  int OpenTcp(bool ipv6) override { return base_->OpenTcp(ipv6); }
  void SetBufferSizes(fennet::Socket s, int bytes) override { base_->SetBufferSizes(s, bytes); }
  int SetNonBlocking(fennet::Socket s) override { return base_->SetNonBlocking(s); }
  int Bind(fennet::Socket s, fennet::Ipv4Endpoint at) override { return base_->Bind(s, at); }
  int Connect(fennet::Socket s, fennet::Ipv4Endpoint to) override { return base_->Connect(s, to); }
  int LocalEndpoint(fennet::Socket s, fennet::Ipv4Endpoint* out) override {
    return base_->LocalEndpoint(s, out);
  }
  // The copy is stored before the real send, so once a peer has reacted to a datagram it is
  // already in the log. The lock covers just the log, so threads do not wait for each other's
  // system calls. A send that fails is logged as well.
  int SendTo(fennet::Socket s, const void* data, size_t len, fennet::Ipv4Endpoint to) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sent_.push_back(Datagram{std::string(static_cast<const char*>(data), len), to});
    }
    return base_->SendTo(s, data, len, to);
  }
  int RecvFrom(fennet::Socket s, void* buf, size_t cap, fennet::Ipv4Endpoint* from,
               bool* truncated) override {
    return base_->RecvFrom(s, buf, cap, from, truncated);
  }
  void Shutdown(fennet::Socket s) override { base_->Shutdown(s); }
  void Close(fennet::Socket s) override { base_->Close(s); }
  int Wait(fennet::WaitItem* items, int count, int timeout_ms) override {
    return base_->Wait(items, count, timeout_ms);
  }

  // Returns a copy, because the context's threads may go on adding entries while a test reads
  // them.
  std::vector<Datagram> Sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

 private:
  fennet::Env* base_ = fennet::Env::Default();
  std::mutex mutex_;
  std::vector<Datagram> sent_;
};

// The service threads change the table too, so the lookup holds the context's mutex. Keys are
// signed, hence the cast: an id with its top bit set is looked up as a negative number.
bool InTable(ArqContext* ctx, uint32_t id) {
  std::lock_guard<std::mutex> lock(ctx->mutex);
  return hashmap_find(ctx->conns, static_cast<int32_t>(id)) != nullptr;
}

// Makes contents that depend on position and seed. Multiplying by 131 alone would repeat after 256
// bytes; i / 251 breaks that up. With seed 0, byte 0 is 0 and byte 256 is 1, so swapped or
// repeated pieces are noticed.
std::string Pattern(size_t len, int seed) {
  std::string s(len, '\0');
  for (size_t i = 0; i < len; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
  return s;
}

std::string Token(const control_format::Token& t) {
  return std::string(reinterpret_cast<const char*>(t.bytes), control_format::kTokenSize);
}

TEST(KcpConnectionTest, HelloAndAcceptDatagramsCarryTheTokens) {
  SentLog a_log, b_log;
  // Both ends need the same tokens, so they share one settings object.
  ArqSettings settings = LoopbackSettings();
  KcpPeer a(0, settings, &a_log);
  KcpPeer b(0, settings, &b_log);
  ASSERT_NE(a.ctx(), nullptr);
  ASSERT_NE(b.ctx(), nullptr);

  // The call returns 0 once the accept has arrived, so the events at a can be counted right away,
  // while b's event is waited for.
  ASSERT_EQ(arq_add_conn(a.ctx(), 0x01020304, Ipv4(kLoopback), b.port(), 0), 0);
  ASSERT_TRUE(b.WaitForEvent(ArqConnSuccss, 0x01020304));
  EXPECT_EQ(a.CountEvents(ArqConnSuccss, 0x01020304), 1);
  EXPECT_EQ(a.CountEvents(ArqLocalAddr, 0x01020304), 1);

  std::vector<SentLog::Datagram> from_a = a_log.Sent();
  ASSERT_FALSE(from_a.empty());
  const std::string& hello = from_a[0].bytes;
  // A 24-byte segment header and the 20-byte hello make 44, so the hello is the first datagram to
  // leave and travels in a segment of its own.
  ASSERT_EQ(hello.size(), 44u);
  EXPECT_EQ(from_a[0].to.addr, kLoopback);
  EXPECT_EQ(from_a[0].to.port, b.port());
  kcp_format::Header h = kcp_format::DecodeHeader(hello.data());
  EXPECT_EQ(h.conv, 0x01020304u);
  EXPECT_EQ(h.cmd, kcp_format::kCmdPush);
  EXPECT_EQ(h.frg, 0);
  EXPECT_EQ(h.sn, 0u);
  EXPECT_EQ(h.len, 20u);
  EXPECT_EQ(hello.substr(24, 16), Token(settings.connect_token));
  // The id 0x01020304 with its lowest byte first.
  EXPECT_EQ(hello.substr(40), std::string("\x04\x03\x02\x01", 4));

  bool accept_seen = false;
  for (const SentLog::Datagram& d : b_log.Sent()) {
    // b also sends acknowledgements, so the accept is picked out by its size, 24 + 16 = 40, and by
    // the push command. It may be sent more than once, and each copy has to pass the checks.
    if (d.bytes.size() != 40) continue;
    kcp_format::Header ah = kcp_format::DecodeHeader(d.bytes.data());
    if (ah.cmd != kcp_format::kCmdPush) continue;
    EXPECT_EQ(ah.conv, 0x01020304u);
    EXPECT_EQ(ah.sn, 0u);
    EXPECT_EQ(ah.len, 16u);
    EXPECT_EQ(d.bytes.substr(24), Token(settings.accept_token));
    EXPECT_EQ(d.to.port, a.port());
    accept_seen = true;
  }
  EXPECT_TRUE(accept_seen);

  // The other way round on the same pair.
  ASSERT_EQ(arq_add_conn(b.ctx(), 77, Ipv4(kLoopback), a.port(), 0), 0);
  ASSERT_TRUE(a.WaitForEvent(ArqConnSuccss, 77));
  EXPECT_EQ(b.CountEvents(ArqConnSuccss, 77), 1);
  std::vector<kcp_test::Event> events = a.Events();
  ASSERT_FALSE(events.empty());
  // The last event at a is the open of 77 just waited for, so it names b as the peer.
  EXPECT_EQ(events.back().info.kind, ARQ_KIND_KCP);
  EXPECT_EQ(events.back().info.addr.family, ARQ_FAMILY_IPV4);
  EXPECT_EQ(events.back().info.addr.address.ipv4, kLoopback);
  EXPECT_EQ(events.back().info.port, b.port());
}

TEST(KcpConnectionTest, MessagesOfEverySizeArriveWholeBothWays) {
  KcpPeer a, b;
  ASSERT_EQ(arq_add_conn(a.ctx(), 5, Ipv4(kLoopback), b.port(), 0), 0);
  ASSERT_TRUE(b.WaitForEvent(ArqConnSuccss, 5));

  // 446 bytes fill one segment, so 445 to 447 cover the step from one segment to two. 16 and 20
  // are the lengths of an accept and a hello, which must still arrive as plain data once the
  // connection is open. The limit, 113730, is 255 full segments of 446.
  const std::vector<size_t> sizes = {1, 445, 446, 447, 16, 20, 0, 113730};
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string m = Pattern(sizes[i], static_cast<int>(i));
    EXPECT_EQ(arq_send(a.ctx(), 5, m.data(), static_cast<int>(m.size())), static_cast<int>(m.size()));
    // The seed differs by 100 from the other direction, so a message delivered to the wrong side
    // would not match.
    std::string r = Pattern(sizes[i], static_cast<int>(i + 100));
    EXPECT_EQ(arq_send_priority(b.ctx(), 5, r.data(), static_cast<int>(r.size())),
              static_cast<int>(r.size()));
  }
  ASSERT_TRUE(b.WaitForMessages(5, sizes.size()));
  ASSERT_TRUE(a.WaitForMessages(5, sizes.size()));
  std::vector<kcp_test::Message> at_b = b.MessagesOf(5), at_a = a.MessagesOf(5);
  for (size_t i = 0; i < sizes.size(); ++i) {
    // Comparing by index checks the order as well as the bytes, and the empty message has to keep
    // its place.
    EXPECT_EQ(at_b[i].data, Pattern(sizes[i], static_cast<int>(i))) << sizes[i];
    EXPECT_EQ(at_a[i].data, Pattern(sizes[i], static_cast<int>(i + 100))) << sizes[i];
  }
  EXPECT_EQ(at_b[0].info.id, 5u);
  EXPECT_EQ(at_b[0].info.kind, ARQ_KIND_KCP);
  EXPECT_EQ(at_b[0].info.port, a.port());

  // A longer message: its first 113730 bytes go as one message.
  std::string big = Pattern(113731, 9);
  // The result is the number of bytes taken, one less than given. A caller with a longer message
  // must look at it and send the rest itself.
  EXPECT_EQ(arq_send(a.ctx(), 5, big.data(), static_cast<int>(big.size())), 113730);
  ASSERT_TRUE(b.WaitForMessages(5, sizes.size() + 1));
  EXPECT_EQ(b.MessagesOf(5).back().data, big.substr(0, 113730));
}

TEST(KcpConnectionTest, SendResults) {
  KcpPeer a, b;
  ASSERT_EQ(arq_add_conn(a.ctx(), 6, Ipv4(kLoopback), b.port(), 0), 0);
  char byte = 'x';
  EXPECT_EQ(arq_send(a.ctx(), 6, &byte, -1), -1);
  EXPECT_EQ(arq_send(nullptr, 6, &byte, 1), -1);
  // Id 7 was not opened. With a live context an unknown or library id gives -2, while -1 stands
  // for bad arguments.
  EXPECT_EQ(arq_send(a.ctx(), 7, &byte, 1), -2);
  EXPECT_EQ(arq_send(a.ctx(), ARQ_ID_UDP, &byte, 1), -2);
  EXPECT_EQ(arq_send_priority(a.ctx(), ARQ_ID_LISTENER, &byte, 1), -2);
  EXPECT_EQ(arq_add_conn_v3(a.ctx(), 8, Ipv4(kLoopback), b.port(), 0, 0, ""), -1);
  // The refused open must not leave a record behind, or the id would look taken.
  EXPECT_FALSE(InTable(a.ctx(), 8));
  EXPECT_EQ(arq_add_conn(a.ctx(), ARQ_ID_UDP, Ipv4(kLoopback), b.port(), 0), -1);
  EXPECT_EQ(arq_del_conn(a.ctx(), ARQ_ID_LISTENER), -1);
  EXPECT_EQ(arq_del_conn(a.ctx(), 12345), -1);
}

TEST(KcpConnectionTest, FullSendQueueRefusesNormalSendsButTakesPriorityOnes) {
  KcpPeer a;
  // Nobody answers at this port: the hello stays unacknowledged, and so does all data.
  KcpPeer silent;
  // The port is read before the release, as the context is gone afterwards.
  uint16_t port = silent.port();
  silent.Release();
  // The open blocks while it waits for an accept, so it runs on its own thread and this one fills
  // the queue meanwhile. Everything up to the join has to happen within that wait, because the
  // record is removed when the open fails.
  std::thread opener([&] { arq_add_conn(a.ctx(), 9, Ipv4(kLoopback), port, 0); });
  ASSERT_TRUE(Eventually([&] { return InTable(a.ctx(), 9); }));
  std::string segment(446, 's');
  int queued = 0, result = 0;
  while ((result = arq_send(a.ctx(), 9, segment.data(), 446)) == 446) ++queued;
  EXPECT_EQ(result, -3);
  // The bound is loose on purpose: more than 5000 sends of 446 bytes, over 2.2 million bytes, must
  // fit before -3 reports a full queue.
  EXPECT_GT(queued, 5000);
  EXPECT_EQ(arq_send_priority(a.ctx(), 9, segment.data(), 446), 446);
  // The opener uses a and port by reference, so it is joined before they go. By then the open has
  // given up, and its record with the queued data is gone.
  opener.join();
  EXPECT_FALSE(InTable(a.ctx(), 9));
}

TEST(KcpConnectionTest, NoAcceptWithinThreeSecondsGivesMinusTwo) {
  KcpPeer a;
  KcpPeer silent;
  uint16_t port = silent.port();
  silent.Release();
  // Blocks for the whole accept wait. Timing out gives -2, which sets it apart from the -1 for
  // refused arguments.
  EXPECT_EQ(arq_add_conn(a.ctx(), 10, Ipv4(kLoopback), port, 0), -2);
  EXPECT_FALSE(InTable(a.ctx(), 10));
  EXPECT_EQ(a.CountEvents(ArqConnSuccss, 10), 0);
}

TEST(KcpConnectionTest, RawDatagramsReachTheReceiveCallback) {
  KcpPeer a, b;
  // 23 bytes is one short of a segment header, the longest length that is raw whatever its bytes
  // are.
  std::string short_one(23, 'r');
  std::string marked = std::string("\xFF\xFF\xFF\xFF", 4) + std::string(200, 'm');
  std::string kcp_like(24, 'k');  // KCP traffic for an unknown id: dropped
  std::string empty;               // ends a receive pass; what follows it waits for the next
  std::string over_long = std::string("\xFF\xFF\xFF\xFF", 4) + std::string(2000, 'o');  // dropped
  // The marked datagram goes last, so by the time it arrives the three before it have been
  // handled. A count of exactly two then shows that they were not passed to the callback.
  for (const std::string* d : {&short_one, &kcp_like, &empty, &over_long, &marked}) {
    ASSERT_EQ(arq_udp_send(a.ctx(), d->data(), static_cast<int>(d->size()), Ipv4(kLoopback), b.port()),
              static_cast<int>(d->size()));
  }
  ASSERT_TRUE(Eventually([&] { return b.RawDatagrams().size() >= 2; }));
  std::vector<kcp_test::Message> raw = b.RawDatagrams();
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(raw[0].data, short_one);
  EXPECT_EQ(raw[1].data, marked);
  for (const kcp_test::Message& m : raw) {
    // Raw datagrams belong to no connection, so the id is 0 and the sender is known by its address
    // and port.
    EXPECT_EQ(m.info.id, 0u);
    EXPECT_EQ(m.info.kind, ARQ_KIND_KCP);
    EXPECT_EQ(m.info.addr.family, ARQ_FAMILY_IPV4);
    EXPECT_EQ(m.info.addr.address.ipv4, kLoopback);
    EXPECT_EQ(m.info.port, a.port());
  }
}

TEST(KcpConnectionTest, CloseMessageEndsTheConnectionAtThePeer) {
  KcpPeer a, b;
  ASSERT_EQ(arq_add_conn(a.ctx(), 11, Ipv4(kLoopback), b.port(), 0), 0);
  ASSERT_TRUE(b.WaitForEvent(ArqConnSuccss, 11));
  // Removed at b (accepted from a hello): the close message goes to a.
  EXPECT_EQ(arq_del_conn(b.ctx(), 11), 0);
  EXPECT_FALSE(InTable(b.ctx(), 11));
  ASSERT_TRUE(a.WaitForEvent(ArqConnRemoteClose, 11));
  // The record may leave the table a little after the callback has run, so its removal is waited
  // for.
  EXPECT_TRUE(Eventually([&] { return !InTable(a.ctx(), 11); }));
  // The close message is handled inside the library and must not reach the receive callback as
  // data.
  EXPECT_TRUE(a.MessagesOf(11).empty());

  // Opened again from the same port: a new record and a second open at b.
  ASSERT_EQ(arq_add_conn(a.ctx(), 11, Ipv4(kLoopback), b.port(), 0), 0);
  // Asks for the second open event, because the one from the first connection is still in b's
  // list.
  ASSERT_TRUE(b.WaitForEvent(ArqConnSuccss, 11, 2));
  EXPECT_EQ(arq_send(a.ctx(), 11, "again", 5), 5);
  ASSERT_TRUE(b.WaitForMessages(11, 1));
  EXPECT_EQ(b.MessagesOf(11)[0].data, "again");

  // The outgoing side ends without a word.
  EXPECT_EQ(arq_del_conn(a.ctx(), 11), 0);
  EXPECT_FALSE(InTable(a.ctx(), 11));
  // The count stays at the 1 from the earlier close: removing the connection locally does not
  // raise a remote close at the same side.
  EXPECT_EQ(a.CountEvents(ArqConnRemoteClose, 11), 1);
}

TEST(KcpConnectionTest, HelloFromAnotherPortOfThePeerReopens) {
  KcpPeer b, a1, a2;
  ASSERT_EQ(arq_add_conn(a1.ctx(), 12, Ipv4(kLoopback), b.port(), 0), 0);
  ASSERT_TRUE(b.WaitForEvent(ArqConnSuccss, 12));
  // Uses the same id from a different port. b ends the old connection with a remote close and then
  // opens a new one, so the id belongs to whoever sent the latest hello.
  ASSERT_EQ(arq_add_conn(a2.ctx(), 12, Ipv4(kLoopback), b.port(), 0), 0);
  ASSERT_TRUE(b.WaitForEvent(ArqConnRemoteClose, 12));
  ASSERT_TRUE(b.WaitForEvent(ArqConnSuccss, 12, 2));
  std::vector<kcp_test::Event> events = b.Events();
  EXPECT_EQ(events.back().info.port, a2.port());
  // The send names just the id, so it must go to a2's port and not to the one b knew first.
  EXPECT_EQ(arq_send(b.ctx(), 12, "to a2", 5), 5);
  ASSERT_TRUE(a2.WaitForMessages(12, 1));
  EXPECT_TRUE(a1.MessagesOf(12).empty());
}

TEST(KcpConnectionTest, IdleConnectionsTimeOutOnEitherSide) {
  // The side with the short timeout removes the connection (event 9) and tells the
  // other with the close message (event 3).
  for (bool outgoing_side_times_out : {true, false}) {
    KcpPeer a, b;
    KcpPeer& quick = outgoing_side_times_out ? a : b;
    KcpPeer& other = outgoing_side_times_out ? b : a;
    // Just one side gets the 300 ms limit, and before the connection is opened, so it is clear
    // which side has to act first.
    arq_set_conn_timeout(quick.ctx(), 300);
    ASSERT_EQ(arq_add_conn(a.ctx(), 13, Ipv4(kLoopback), b.port(), 0), 0);
    ASSERT_TRUE(b.WaitForEvent(ArqConnSuccss, 13));
    ASSERT_TRUE(quick.WaitForEvent(ArqConnTimeOut, 13)) << outgoing_side_times_out;
    ASSERT_TRUE(other.WaitForEvent(ArqConnRemoteClose, 13)) << outgoing_side_times_out;
    // Checked without waiting: the record is already out of the table when the timeout event is
    // seen. The other side learns of it by message, so its removal is waited for.
    EXPECT_FALSE(InTable(quick.ctx(), 13));
    EXPECT_TRUE(Eventually([&] { return !InTable(other.ctx(), 13); }));
    EXPECT_EQ(quick.CountEvents(ArqConnTimeOut, 13), 1);
    EXPECT_EQ(other.CountEvents(ArqConnTimeOut, 13), 0);
  }
}

TEST(KcpConnectionTest, CallbackDeletingItsOwnConnection) {
  KcpPeer a;
  // The callback runs on b's side while a message is being delivered, so the library must cope
  // with the connection going away before the callback returns.
  KcpPeer b(0, LoopbackSettings(), nullptr, 0,
            [](KcpPeer& self, const kcp_test::Message& m) { arq_del_conn(self.ctx(), m.info.id); });
  ASSERT_EQ(arq_add_conn(a.ctx(), 14, Ipv4(kLoopback), b.port(), 0), 0);
  // Fifty messages make it likely that more are queued when the first one deletes the connection.
  // The results are ignored, as later sends may fail once the close has reached a.
  for (int i = 0; i < 50; ++i) arq_send(a.ctx(), 14, "m", 1);
  ASSERT_TRUE(b.WaitForMessages(14, 1));
  ASSERT_TRUE(a.WaitForEvent(ArqConnRemoteClose, 14));
  EXPECT_FALSE(InTable(b.ctx(), 14));
}

TEST(KcpConnectionTest, PseudoRecordReportsTheUdpPort) {
  KcpPeer listening(ARQ_MODE_EPHEMERAL_UDP | ARQ_MODE_THREAD_PER_CONN);
  ASSERT_NE(listening.ctx(), nullptr);
  // The UDP socket has a record of its own in the table, and its event 8 tells the application
  // which ephemeral port was chosen.
  ASSERT_TRUE(listening.WaitForEvent(ArqLocalAddr, ARQ_ID_UDP));
  for (const kcp_test::Event& e : listening.Events()) {
    if (e.info.id != ARQ_ID_UDP) continue;
    EXPECT_EQ(e.code, ArqLocalAddr);
    EXPECT_EQ(e.info.kind, ARQ_KIND_KCP);
    EXPECT_EQ(e.info.port, listening.port());
  }
  // The record stays after its event, under an id that callers can neither add nor delete.
  EXPECT_TRUE(InTable(listening.ctx(), ARQ_ID_UDP));
}

}  // namespace
