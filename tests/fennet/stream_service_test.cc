// Stream connections between two contexts on loopback: a listening context in either
// service mode, and outgoing connections with the hello (framing 1) or the query
// upgrade (framing 2).
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fennet.h"
#include "fennet/plat/stream_socket.h"
#include "fennet/src/context.h"
#include "tests/fennet/context_helpers.h"
#include "tests/fennet/kcp_peer.h"
#include "tests/fennet/process_threads.h"

namespace {

using kcp_test::Ipv4;
using kcp_test::KcpPeer;
using kcp_test::kLoopback;

constexpr uint8_t kPolled = ARQ_MODE_LISTEN;
constexpr uint8_t kThreadEach = ARQ_MODE_LISTEN | ARQ_MODE_THREAD_PER_CONN;

uint16_t ListenPort(ArqContext* ctx) {
  int sock = ctx->listen_sock.load();
  // Gives 0 when there is no listening socket, which a test can check before it connects.
  return sock < 0 ? 0 : static_cast<uint16_t>(fennet::plat::LocalStreamPort(sock));
}

std::string Pattern(size_t len, int seed) {
  std::string s(len, '\0');
  // The term i / 251 breaks the repeat every 256 bytes that i * 131 alone would have: with seed 0,
  // byte 0 is 0 and byte 256 is 1. A lost or moved block therefore shows, and the seed tells
  // messages apart.
  for (size_t i = 0; i < len; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
  return s;
}

// The two calls make the same connection and differ in the handshake: with query_form the id
// travels in the upgrade request, otherwise in a hello.
int Open(KcpPeer& client, KcpPeer& server, uint32_t id, bool query_form) {
  ArqAddr to = Ipv4(kLoopback);
  uint16_t port = ListenPort(server.ctx());
  return query_form ? arq_add_conn_v3(client.ctx(), id, to, port, 1, 0, nullptr)
                    : arq_add_conn(client.ctx(), id, to, port, 1);
}

int Send(KcpPeer& peer, uint32_t id, const std::string& m) {
  // The return value is the number of bytes taken, so an empty message gives 0, which is not an
  // error.
  return arq_send(peer.ctx(), id, m.data(), static_cast<int>(m.size()));
}

// Keeps the order of the events but only those of one id, so the listener's own report does not
// appear among a connection's.
std::vector<int> Codes(KcpPeer& peer, uint32_t id) {
  std::vector<int> codes;
  for (const kcp_test::Event& e : peer.Events()) {
    if (e.info.id == id) codes.push_back(e.code);
  }
  return codes;
}

struct Variant {
  const char* name;
  uint8_t server_mode;
  bool query_form;
};

// Notes a message that came before its connection's event 1.
struct EarlyMessages {
  // Atomic, because the hook runs on the peer's threads while the test reads the count.
  std::atomic<int> count{0};
  std::function<void(KcpPeer&, const kcp_test::Message&)> Hook() {
    // The lambda keeps a pointer to this object, which must therefore outlive the peer it is given
    // to.
    return [this](KcpPeer& peer, const kcp_test::Message& m) {
      if (peer.CountEvents(ArqConnSuccss, m.info.id) == 0) ++count;
    };
  }
};

class StreamPair : public ::testing::TestWithParam<Variant> {
 protected:
  // The :: is needed because this member hides the free function of the same name.
  int Open(uint32_t id) { return ::Open(client_, server_, id, GetParam().query_form); }
  // Declared before the peers, so they are built first and destroyed last; the peers' hooks point
  // at them.
  EarlyMessages early_server_, early_client_;
  KcpPeer server_{GetParam().server_mode, kcp_test::LoopbackSettings(), nullptr, 0, early_server_.Hook()};
  KcpPeer client_{0, kcp_test::LoopbackSettings(), nullptr, 0, early_client_.Hook()};
};

TEST_P(StreamPair, MessagesArriveWholeAndInOrderBothWaysBetweenEventsOneAndTwo) {
  ASSERT_NE(ListenPort(server_.ctx()), 0);
  ASSERT_EQ(Open(7), 0);
  // The server's first message may be on its way before the client's call returns.
  ASSERT_TRUE(server_.WaitForEvent(ArqConnSuccss, 7));
  // The sizes sit on both sides of the WebSocket length forms, 125 and 126, 65535 and 65536, with
  // the empty message among them and one that takes many reads.
  const std::vector<size_t> sizes = {1, 0, 125, 126, 65535, 65536, 300000};
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string m = Pattern(sizes[i], static_cast<int>(i));
    ASSERT_EQ(Send(client_, 7, m), static_cast<int>(m.size()));
    // The other seed makes the two directions differ, so an echoed or misrouted message would not
    // pass.
    std::string back = Pattern(sizes[i], static_cast<int>(i) + 50);
    ASSERT_EQ(Send(server_, 7, back), static_cast<int>(back.size()));
  }
  ASSERT_TRUE(server_.WaitForMessages(7, sizes.size()));
  ASSERT_TRUE(client_.WaitForMessages(7, sizes.size()));
  auto at_server = server_.MessagesOf(7);
  auto at_client = client_.MessagesOf(7);
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(at_server[i].data, Pattern(sizes[i], static_cast<int>(i))) << i;
    EXPECT_EQ(at_client[i].data, Pattern(sizes[i], static_cast<int>(i) + 50)) << i;
    EXPECT_EQ(at_server[i].info.kind, ARQ_KIND_STREAM);
    EXPECT_EQ(at_server[i].info.addr.address.ipv4, kLoopback);
  }
  EXPECT_EQ(early_server_.count.load(), 0);
  EXPECT_EQ(early_client_.count.load(), 0);

  EXPECT_EQ(arq_del_conn(client_.ctx(), 7), 0);
  ASSERT_TRUE(client_.WaitForEvent(ArqConnClose, 7));
  ASSERT_TRUE(server_.WaitForEvent(ArqConnClose, 7));
  // The client also reports its local address, ahead of event 1. The server reports one for its
  // listener only, under another id.
  EXPECT_EQ(Codes(client_, 7), (std::vector<int>{ArqLocalAddr, ArqConnSuccss, ArqConnClose}));
  EXPECT_EQ(Codes(server_, 7), (std::vector<int>{ArqConnSuccss, ArqConnClose}));
  EXPECT_EQ(arq_send(client_.ctx(), 7, "x", 1), -2) << "the record left the table";
}

TEST_P(StreamPair, ListenerReportsItsPortAndServerSideDeleteEndsBothEnds) {
  // Read without waiting, so the listener's event has to be recorded by the time the peer is
  // built.
  std::vector<kcp_test::Event> events = server_.Events();
  bool listener_seen = false;
  for (const kcp_test::Event& e : events) {
    if (e.code == ArqLocalAddr && e.info.id == ARQ_ID_LISTENER) {
      listener_seen = true;
      EXPECT_EQ(e.info.kind, ARQ_KIND_STREAM);
      EXPECT_EQ(e.info.port, ListenPort(server_.ctx()));
    }
  }
  EXPECT_TRUE(listener_seen);
  ASSERT_EQ(Open(8), 0);
  ASSERT_TRUE(server_.WaitForEvent(ArqConnSuccss, 8));
  EXPECT_GE(arq_get_sockfd(server_.ctx(), 8), 0);
  EXPECT_EQ(arq_del_conn(server_.ctx(), 8), 0);
  ASSERT_TRUE(server_.WaitForEvent(ArqConnClose, 8));
  ASSERT_TRUE(client_.WaitForEvent(ArqConnClose, 8));
  // The first delete already took the record out, so a repeated one gives -1 and not a second
  // close event.
  EXPECT_EQ(arq_del_conn(server_.ctx(), 8), -1) << "gone from the table";
}

TEST_P(StreamPair, SecondConnectionWithTheSameIdFromTheSameAddressReplacesTheFirst) {
  // Connects from the same loopback address as client_, which is what allows it to take over the
  // id.
  KcpPeer second;
  ASSERT_EQ(Open(9), 0);
  ASSERT_TRUE(server_.WaitForEvent(ArqConnSuccss, 9));
  ASSERT_EQ(::Open(second, server_, 9, GetParam().query_form), 0);
  // Waits for the second event 1 of this id, since the first connection has already given one.
  ASSERT_TRUE(server_.WaitForEvent(ArqConnSuccss, 9, 2));
  ASSERT_TRUE(client_.WaitForEvent(ArqConnClose, 9)) << "the older connection went";
  ASSERT_EQ(Send(server_, 9, "to the newer"), 12);
  ASSERT_TRUE(second.WaitForMessages(9, 1));
  EXPECT_EQ(second.MessagesOf(9)[0].data, "to the newer");
  ASSERT_EQ(Send(second, 9, "from the newer"), 14);
  ASSERT_TRUE(server_.WaitForMessages(9, 1));
  // The id stayed in use throughout, so the server reports no close for it; one here would mean
  // that the older connection's end had touched the newer record.
  EXPECT_EQ(server_.CountEvents(ArqConnClose, 9), 0) << "the ending older loop left the newer record alone";
}

TEST_P(StreamPair, IdleConnectionTimesOut) {
  // Set on the server alone, before the connection exists, so the client sees an ordinary close.
  arq_set_conn_timeout(server_.ctx(), 300);
  ASSERT_EQ(Open(10), 0);
  ASSERT_TRUE(server_.WaitForEvent(ArqConnSuccss, 10));
  // A polled connection is timed out by the UDP service pass (event 9), one with its own
  // thread by its loop (event 2).
  int expected = GetParam().server_mode == kPolled ? ArqConnTimeOut : ArqConnClose;
  ASSERT_TRUE(server_.WaitForEvent(expected, 10));
  ASSERT_TRUE(client_.WaitForEvent(ArqConnClose, 10));
  // Exactly one of the two is reported, not both for the same end.
  EXPECT_EQ(server_.CountEvents(ArqConnTimeOut, 10) + server_.CountEvents(ArqConnClose, 10), 1);
}

TEST_P(StreamPair, ReleaseWithPeersStillSendingJoinsEveryThread) {
  // Taken while the fixture's two peers are running, so the comparison at the end concerns only
  // the threads started below.
  int before = fennet_test::ThreadCount();
  auto server = std::make_unique<KcpPeer>(GetParam().server_mode);
  std::vector<std::unique_ptr<KcpPeer>> clients;
  for (uint32_t id = 20; id < 24; ++id) {
    clients.push_back(std::make_unique<KcpPeer>());
    ASSERT_EQ(::Open(*clients.back(), *server, id, GetParam().query_form), 0);
  }
  ASSERT_TRUE(kcp_test::Eventually([&] { return server->CountEvents(ArqConnSuccss, 23) == 1; }));
  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  for (uint32_t i = 0; i < clients.size(); ++i) {
    // i is captured by value because the loop changes it while the threads run.
    senders.emplace_back([&, i] {
      std::string m = Pattern(4000, static_cast<int>(i));
      while (!stop.load()) arq_send(clients[i]->ctx(), 20 + i, m.data(), static_cast<int>(m.size()));
    });
  }
  // Makes sure that messages are flowing before the release begins.
  ASSERT_TRUE(server->WaitForMessages(20, 10));
  // Runs on another thread so that a release that hangs fails the timed wait below instead of
  // blocking there.
  auto released = std::async(std::launch::async, [&] { server->Release(); });
  ASSERT_EQ(released.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "arq_release hung";
  // Counted right after the release and compared again once the clients have seen their close,
  // while the senders are still running, so a late callback would show.
  size_t delivered = server->MessagesOf(20).size();
  size_t events = server->Events().size();
  for (auto& c : clients) {
    EXPECT_TRUE(kcp_test::Eventually([&] { return c->Events().back().code == ArqConnClose; }));
  }
  EXPECT_EQ(server->MessagesOf(20).size(), delivered) << "no callback after the release returned";
  EXPECT_EQ(server->Events().size(), events);
  // The senders use the clients' contexts, so they are stopped and joined before the clients are
  // destroyed.
  stop = true;
  for (auto& t : senders) t.join();
  clients.clear();
  server.reset();
  EXPECT_TRUE(kcp_test::Eventually([&] { return fennet_test::ThreadCount() == before; }))
      << "every service, worker and connection thread ended";
}

// With a receive size above the built-in 1 MiB, a message of up to that size arrives
// whole at both ends, in both service modes and with both framings.
TEST_P(StreamPair, MessagesUpToALargerReceiveSizeArriveWhole) {
  constexpr int kReceiveSize = 4 << 20;
  arq_set_recvbuf_size(kReceiveSize);
  {
    KcpPeer server(GetParam().server_mode);
    KcpPeer client(0);
    arq_set_recvbuf_size(1048576);
    ASSERT_EQ(::Open(client, server, 9, GetParam().query_form), 0);
    ASSERT_TRUE(server.WaitForEvent(ArqConnSuccss, 9));
    const std::string up = Pattern(2 << 20, 1), down = Pattern(2 << 20, 2), last = Pattern(kReceiveSize, 3);
    ASSERT_EQ(Send(client, 9, up), static_cast<int>(up.size()));
    ASSERT_EQ(Send(server, 9, down), static_cast<int>(down.size()));
    ASSERT_EQ(Send(client, 9, last), static_cast<int>(last.size()));
    ASSERT_TRUE(server.WaitForMessages(9, 2));
    ASSERT_TRUE(client.WaitForMessages(9, 1));
    EXPECT_TRUE(server.MessagesOf(9)[0].data == up);
    EXPECT_TRUE(server.MessagesOf(9)[1].data == last);
    EXPECT_TRUE(client.MessagesOf(9)[0].data == down);
    EXPECT_EQ(server.CountEvents(ArqConnClose, 9), 0);
    EXPECT_EQ(client.CountEvents(ArqConnClose, 9), 0);
  }
  arq_set_recvbuf_size(1048576);
}

// Both service modes with both handshakes; the variant's name becomes the end of each test's name.
INSTANTIATE_TEST_SUITE_P(Modes, StreamPair,
                         ::testing::Values(Variant{"PolledHello", kPolled, false},
                                           Variant{"PolledQuery", kPolled, true},
                                           Variant{"ThreadHello", kThreadEach, false},
                                           Variant{"ThreadQuery", kThreadEach, true}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
