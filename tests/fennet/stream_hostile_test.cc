// A listening context against stream peers written by hand: the raw hello, upgrade
// requests with and without a hello, what is refused before or during the handshake,
// takeover attempts from another address, the connection caps, and a delete while a
// message is half received.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "fennet.h"
#include "fennet/plat/stream_socket.h"
#include "fennet/src/context.h"
#include "tests/fennet/kcp_peer.h"
#include "tests/fennet/raw_stream_client.h"

namespace {

using kcp_test::KcpPeer;
using stream_test::AcceptToken;
using stream_test::Framed;
using stream_test::Hello;
using stream_test::RawStreamClient;
using stream_test::UpgradeRequest;
using stream_test::WsFrame;

constexpr uint8_t kPolled = ARQ_MODE_LISTEN;
constexpr uint8_t kThreadEach = ARQ_MODE_LISTEN | ARQ_MODE_THREAD_PER_CONN;
constexpr uint32_t kOtherLoopback = 0x7F000002;

uint16_t ListenPort(KcpPeer& peer) {
  return static_cast<uint16_t>(fennet::plat::LocalStreamPort(peer.ctx()->listen_sock.load()));
}

// The reply head of an upgrade, read up to its empty line.
std::string ReadHead(RawStreamClient& c) {
  std::string head;
  while (head.size() < 4096 && head.find("\r\n\r\n") == std::string::npos) {
    // One byte at a time, so that frames sent right behind the head stay in the socket for the
    // caller's next Recv. An empty result means the peer closed or 10 seconds passed.
    std::string b = c.Recv(1);
    if (b.empty()) break;
    head += b;
  }
  return head;
}

// Each test runs once per service mode, with a listening peer of its own, so ids may repeat
// between tests.
class StreamServer : public ::testing::TestWithParam<uint8_t> {
 protected:
  KcpPeer server_{GetParam()};
  uint16_t port() { return ListenPort(server_); }
};

TEST_P(StreamServer, RawHelloIsAnsweredWithTheAcceptTokenAndFramedMessagesFlowBothWays) {
  RawStreamClient c(port());
  ASSERT_TRUE(c.Send(Hello(31)));
  EXPECT_EQ(c.Recv(16), AcceptToken());
  ASSERT_TRUE(server_.WaitForEvent(ArqConnSuccss, 31));
  // Three messages in one send: the server has to separate them by their length fields, deliver
  // the empty one too, and put the 70000 bytes together from several reads.
  ASSERT_TRUE(c.Send(Framed("first") + Framed("") + Framed(std::string(70000, 'z'))));
  ASSERT_TRUE(server_.WaitForMessages(31, 3));
  auto got = server_.MessagesOf(31);
  EXPECT_EQ(got[0].data, "first");
  EXPECT_EQ(got[1].data, "");
  EXPECT_EQ(got[2].data, std::string(70000, 'z'));
  ASSERT_EQ(arq_send(server_.ctx(), 31, "back", 4), 4);
  // 8 header bytes and 4 of payload.
  EXPECT_EQ(c.Recv(12), Framed("back")) << "raw connections carry the header and payload unframed";
}

TEST_P(StreamServer, UpgradeWithoutVersionTakesItsHelloFromMaskedFramesEvenInTheRequestSegment) {
  RawStreamClient c(port());
  // The hello split over two masked frames, sent with the request and a first message.
  std::string hello = Hello(32);
  // The cut after 7 bytes falls inside the 16-byte token. Since all this can arrive together with
  // the request, the server must keep what it read behind the head and unmask it as frames.
  ASSERT_TRUE(c.Send(UpgradeRequest("") + WsFrame(hello.substr(0, 7), true) + WsFrame(hello.substr(7), true) +
                     WsFrame(Framed("behind the hello"), true)));
  std::string head = ReadHead(c);
  EXPECT_EQ(head.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << head;
  // The answer that belongs to the fixed key in UpgradeRequest.
  EXPECT_NE(head.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos) << head;
  // One frame: 82, the length 10 hex for 16, then the token.
  EXPECT_EQ(c.Recv(18), "\x82\x10" + AcceptToken());
  ASSERT_TRUE(server_.WaitForMessages(32, 1));
  EXPECT_EQ(server_.MessagesOf(32)[0].data, "behind the hello");
  ASSERT_EQ(arq_send(server_.ctx(), 32, "ok", 2), 2);
  // The server's header and payload come as two unmasked frames, 2 + 8 and 2 + 2 bytes, 14 in all.
  EXPECT_EQ(c.Recv(14), WsFrame(Framed("ok").substr(0, 8)) + WsFrame("ok"));
}

TEST_P(StreamServer, QueryWithKeyAndVersionTwoCarriesOneMessagePerFrame) {
  RawStreamClient c(port());
  // The id comes from the query, so neither a hello nor an accept token is exchanged; the
  // connection counts as made after the 101 reply.
  ASSERT_TRUE(c.Send(UpgradeRequest("key=5&version=2&timeout=10&TEST=true")));
  ASSERT_NE(ReadHead(c).find("101"), std::string::npos);
  ASSERT_TRUE(server_.WaitForEvent(ArqConnSuccss, 5));
  // In this framing a frame is a whole message without the 8-byte header, so an empty frame is an
  // empty message. Unmasked and masked frames are both taken, and 200000 bytes need the 8-byte
  // length form.
  ASSERT_TRUE(c.Send(WsFrame("one") + WsFrame("", true) + WsFrame(std::string(200000, 'q'), true)));
  ASSERT_TRUE(server_.WaitForMessages(5, 3));
  EXPECT_EQ(server_.MessagesOf(5)[0].data, "one");
  EXPECT_EQ(server_.MessagesOf(5)[1].data, "");
  EXPECT_EQ(server_.MessagesOf(5)[2].data, std::string(200000, 'q'));
  ASSERT_EQ(arq_send(server_.ctx(), 5, "pushed", 6), 6);
  EXPECT_EQ(c.Recv(8), WsFrame("pushed"));
}

// The peer's close is answered with a close frame carrying its status code; then the
// socket closes and the connection ends with event 2.
TEST_P(StreamServer, CloseFrameIsAnsweredWithThePeersStatusCode) {
  struct Case {
    std::string close_payload;
    std::string answer;
  };
  const Case cases[] = {
      {std::string("\x03\xE8" "bye", 5), std::string("\x88\x02\x03\xE8", 4)},
      {std::string("\x0F\xA1", 2), std::string("\x88\x02\x0F\xA1", 4)},
      {"", std::string("\x88\x00", 2)},
  };
  uint32_t id = 70;
  for (const Case& c : cases) {
    RawStreamClient client(port());
    ASSERT_TRUE(client.Send(UpgradeRequest("key=" + std::to_string(id) + "&version=2")));
    ASSERT_NE(ReadHead(client).find("101"), std::string::npos);
    ASSERT_TRUE(server_.WaitForEvent(ArqConnSuccss, id));
    ASSERT_TRUE(client.Send(WsFrame(c.close_payload, true, 0x08)));
    EXPECT_EQ(client.Recv(c.answer.size() + 1), c.answer) << id;
    EXPECT_TRUE(client.WaitClosed()) << id;
    EXPECT_TRUE(server_.WaitForEvent(ArqConnClose, id)) << id;
    ++id;
  }
}

TEST_P(StreamServer, RefusedHandshakesCloseTheSocketWithoutAnEvent) {
  std::string bad_token = Hello(40);
  // One flipped bit is enough to make the token a different one.
  bad_token[0] ^= 1;
  // A hello is 20 bytes, so the first case is one too long. The key 4294967294 is 0xFFFFFFFE, the
  // id that -2 also stands for. The last request runs to 6005 bytes without ever reaching its
  // empty line.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"21 bytes without GET", Hello(41) + "x"},
      {"hello with the listener's id", Hello(0xFFFFFFFF)},
      {"hello with the UDP record's id", Hello(0xFFFFFFFE)},
      {"hello with another token", bad_token},
      {"framing version 3", UpgradeRequest("key=42&version=3")},
      {"query key -1", UpgradeRequest("key=-1&version=2")},
      {"query key -2", UpgradeRequest("key=4294967294&version=2")},
      {"upgrade without Host", "GET /index.html?key=43&version=2 HTTP/1.1\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Key: a\r\nUpgrade: websocket\r\n\r\n"},
      {"request that fills the buffer", "GET /" + std::string(6000, 'a')},
  };
  for (const auto& c : cases) {
    RawStreamClient client(port());
    ASSERT_TRUE(client.connected()) << c.what;
    // The result is not checked, because the server may close while the bytes are still being
    // written.
    client.Send(c.bytes);
    EXPECT_EQ(client.Recv(1), "") << c.what << ": no reply, no accept message";
    EXPECT_TRUE(client.WaitClosed()) << c.what;
  }
  // Checked once after all cases, so a success event for any id fails the test, whichever case
  // caused it.
  for (const kcp_test::Event& e : server_.Events()) {
    EXPECT_NE(e.code, ArqConnSuccss) << "id " << e.info.id;
  }
}

TEST_P(StreamServer, AnIdHeldFromOneAddressCannotBeTakenFromAnother) {
  RawStreamClient owner(port());
  ASSERT_TRUE(owner.Send(Hello(50)));
  ASSERT_EQ(owner.Recv(16), AcceptToken());
  ASSERT_TRUE(server_.WaitForEvent(ArqConnSuccss, 50));

  RawStreamClient thief(port(), kOtherLoopback);
  // The TCP connection itself succeeds, since the server learns the id only from the bytes that
  // follow.
  ASSERT_TRUE(thief.connected());
  ASSERT_TRUE(thief.Send(Hello(50)));
  EXPECT_EQ(thief.Recv(1), "") << "no accept message";
  EXPECT_TRUE(thief.WaitClosed());
  // The same attempt through the query, where the refusal has to come before the 101 reply.
  RawStreamClient query_thief(port(), kOtherLoopback);
  ASSERT_TRUE(query_thief.Send(UpgradeRequest("key=50&version=2")));
  EXPECT_EQ(query_thief.Recv(1), "") << "no 101 reply";
  EXPECT_TRUE(query_thief.WaitClosed());
  EXPECT_EQ(server_.CountEvents(ArqConnSuccss, 50), 1);

  // The refusals must leave the first connection working in both directions; 19 is 8 header bytes
  // and 11 of payload.
  ASSERT_EQ(arq_send(server_.ctx(), 50, "still yours", 11), 11);
  EXPECT_EQ(owner.Recv(19), Framed("still yours"));
  ASSERT_TRUE(owner.Send(Framed("mine")));
  ASSERT_TRUE(server_.WaitForMessages(50, 1));
}

TEST_P(StreamServer, OversizeHeaderAndWrongMagicEndTheConnectionWithEventTwo) {
  // 1048577 is one more than 1 MiB and no payload follows it. The second case is just one header
  // long, so both have to be refused on the header alone.
  const struct {
    uint32_t id;
    std::string bytes;
  } cases[] = {
      {60, Framed("", 1048577)},
      {61, std::string("\x01\x02\x03\x04\x00\x00\x00\x00", 8)},
  };
  for (const auto& c : cases) {
    RawStreamClient client(port());
    ASSERT_TRUE(client.Send(Hello(c.id)));
    ASSERT_EQ(client.Recv(16), AcceptToken());
    ASSERT_TRUE(client.Send(c.bytes));
    // Unlike a refused handshake, this connection had already been reported as made, so its end is
    // reported too.
    EXPECT_TRUE(server_.WaitForEvent(ArqConnClose, c.id)) << c.id;
    EXPECT_TRUE(client.WaitClosed()) << c.id;
  }
}

TEST_P(StreamServer, DeleteWhileAMessageIsHalfReceivedEndsAtOnce) {
  RawStreamClient c(port());
  ASSERT_TRUE(c.Send(Hello(70)));
  ASSERT_EQ(c.Recv(16), AcceptToken());
  // Sends 100 of 1008 bytes: the header and 92 bytes of payload. The server is left waiting for
  // 908 more.
  ASSERT_TRUE(c.Send(Framed(std::string(1000, 'h')).substr(0, 100)));
  // The token can reach the client before the event is recorded, so the delete waits for the
  // event.
  ASSERT_TRUE(server_.WaitForEvent(ArqConnSuccss, 70));
  EXPECT_EQ(arq_del_conn(server_.ctx(), 70), 0);
  // Well inside the 10 seconds a blocked read would wait for the rest.
  EXPECT_TRUE(kcp_test::Eventually([&] { return server_.CountEvents(ArqConnClose, 70) == 1; },
                                   std::chrono::seconds(5)));
  EXPECT_TRUE(c.WaitClosed(5000));
  // The part that did arrive is never handed over as a message.
  EXPECT_TRUE(server_.MessagesOf(70).empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, StreamServer, ::testing::Values(kPolled, kThreadEach),
                         [](const auto& p) { return std::string(p.param == kPolled ? "Polled" : "ThreadEach"); });

// A peer that stops reading: the send gives up part-way through its message, and what
// it left behind could never be framed again.
TEST(StreamSend, ASendCutShortByAPeerThatStopsReadingEndsTheConnection) {
  KcpPeer server(kPolled);
  RawStreamClient c(ListenPort(server));
  ASSERT_TRUE(c.Send(Hello(80)));
  ASSERT_EQ(c.Recv(16), AcceptToken());
  ASSERT_TRUE(server.WaitForEvent(ArqConnSuccss, 80));
  // Far more than the socket buffers on both ends hold.
  std::string big(48 << 20, 'b');
  // The client reads nothing during the call, so the 48 MiB fill the buffers and the send has to
  // give up with an error instead of waiting without end.
  EXPECT_LT(arq_send(server.ctx(), 80, big.data(), static_cast<int>(big.size())), 0);
  // WaitClosed first reads and drops the part of the message that got through, then finds the end.
  EXPECT_TRUE(c.WaitClosed()) << "the peer sees the end after the cut message, never a next one";
  EXPECT_TRUE(server.WaitForEvent(ArqConnClose, 80));
}

TEST(StreamCaps, ConnectionsBeyondTheSettingAreClosedBeforeTheirHandshake) {
  for (uint8_t mode : {kPolled, kThreadEach}) {
    ArqSettings s = kcp_test::LoopbackSettings();
    s.max_stream_conns = 2;
    KcpPeer server(mode, s);
    uint16_t port = ListenPort(server);
    // All three connects can succeed, because the system completes them before the server accepts;
    // the cap shows only as a close afterwards.
    RawStreamClient a(port), b(port), c(port);
    ASSERT_TRUE(a.Send(Hello(1)));
    ASSERT_EQ(a.Recv(16), AcceptToken()) << int(mode);
    ASSERT_TRUE(b.Send(Hello(2)));
    // Waiting for both tokens makes sure the two places are taken before the third client is
    // judged.
    ASSERT_EQ(b.Recv(16), AcceptToken()) << int(mode);
    // Not checked, as the server may already have closed this socket.
    c.Send(Hello(3));
    EXPECT_TRUE(c.WaitClosed()) << int(mode);
    EXPECT_EQ(server.CountEvents(ArqConnSuccss, 3), 0) << int(mode);
    // Once one goes, a new one fits again.
    a.Close();
    ASSERT_TRUE(server.WaitForEvent(ArqConnClose, 1)) << int(mode);
    // The count drops when the record is freed, just after the event.
    ASSERT_TRUE(kcp_test::Eventually([&] { return server.ctx()->incoming_streams.load() < 2; }));
    RawStreamClient d(port);
    ASSERT_TRUE(d.Send(Hello(4)));
    EXPECT_EQ(d.Recv(16), AcceptToken()) << int(mode);
  }
}

// Polled: a burst of peers that connect and say nothing holds up no other handshake,
// and each leaves the poller once its handshake's deadline has passed.
TEST(StreamCaps, SilentPeersHoldUpNoOtherHandshakeAndLeaveThePollerAtTheirDeadline) {
  KcpPeer server(kPolled);
  KcpPeer client(0);
  uint16_t port = ListenPort(server);
  std::vector<std::unique_ptr<RawStreamClient>> silent;
  for (int i = 0; i < 60; ++i) silent.push_back(std::make_unique<RawStreamClient>(port));
  ASSERT_TRUE(kcp_test::Eventually([&] { return server.ctx()->incoming_streams.load() > 0; }));

  ASSERT_EQ(arq_add_conn(client.ctx(), 5, kcp_test::Ipv4(kcp_test::kLoopback), port, 1), 0);
  ASSERT_TRUE(server.WaitForEvent(ArqConnSuccss, 5));
  ASSERT_TRUE(kcp_test::Eventually([&] { return server.ctx()->incoming_streams.load() == 61; }));
  for (auto& s : silent) EXPECT_FALSE(s->Readable(0)) << "a silent peer was still waited for";

  for (auto& s : silent) EXPECT_TRUE(s->WaitClosed());
  // Their places are free again: the listener, id 5 and 62 more fill the poller.
  ASSERT_TRUE(kcp_test::Eventually([&] { return server.ctx()->incoming_streams.load() == 1; }));
  std::vector<std::unique_ptr<RawStreamClient>> honest;
  for (uint32_t id = 300; id < 362; ++id) {
    honest.push_back(std::make_unique<RawStreamClient>(port));
    ASSERT_TRUE(honest.back()->Send(Hello(id)));
    ASSERT_EQ(honest.back()->Recv(16), AcceptToken()) << id;
  }
  ASSERT_TRUE(honest.back()->Send(Framed("read")));
  EXPECT_TRUE(server.WaitForMessages(361, 1));
}

TEST(StreamCaps, PolledConnectionThePollerCannotTakeIsRefusedBeforeItsHandshake) {
  KcpPeer server(kPolled);
  uint16_t port = ListenPort(server);
  std::vector<std::unique_ptr<RawStreamClient>> clients;
  // The listener and 63 connections fill the poller's 64 places.
  for (uint32_t id = 100; id < 163; ++id) {
    // The clients stay in the vector because each must remain open to hold its place in the
    // poller. They sit behind pointers since the class cannot be copied.
    clients.push_back(std::make_unique<RawStreamClient>(port));
    ASSERT_TRUE(clients.back()->Send(Hello(id)));
    // Each handshake is finished before the next client connects, so the places fill in id order
    // and the extra client is certain to be the one too many.
    ASSERT_EQ(clients.back()->Recv(16), AcceptToken()) << id;
  }
  RawStreamClient extra(port);
  extra.Send(Hello(200));
  EXPECT_TRUE(extra.WaitClosed());
  EXPECT_EQ(server.CountEvents(ArqConnSuccss, 200), 0);
  // Every tabled one is read.
  ASSERT_TRUE(clients.back()->Send(Framed("last")));
  // 162 is the last id of the loop, the connection that took the final place.
  EXPECT_TRUE(server.WaitForMessages(162, 1));
}

// In a child process, so that the lowered descriptor limit touches nothing else.
void AcceptResumesAfterRunningOutOfDescriptors(uint8_t mode) {
  // The server must be set up before the limit drops, since it needs descriptors of its own.
  KcpPeer server(mode);
  uint16_t port = ListenPort(server);
  rlimit old{};
  getrlimit(RLIMIT_NOFILE, &old);
  // One descriptor left: the client's; none for the accepted socket.
  int lowest_free = dup(0);
  close(lowest_free);
  rlimit low = old;
  // The limit is one above the highest number allowed: with 12 as the lowest free one it becomes
  // 13, and only 12 can still be opened.
  low.rlim_cur = static_cast<rlim_t>(lowest_free + 1);
  setrlimit(RLIMIT_NOFILE, &low);
  // Takes the last descriptor. The connect succeeds without an accept, because the system
  // completes it in the listener's queue.
  RawStreamClient c(port);
  // A code of its own tells a failed set-up from a failed check, which gives 1.
  if (!c.connected()) _exit(2);
  c.Send(Hello(80));
  // Not accepted meanwhile: neither answered nor closed.
  bool answered_early = c.Readable(300);
  // Only the limit changes here. The client sends nothing more, so the answer shows that the
  // server tried the waiting connection again by itself.
  setrlimit(RLIMIT_NOFILE, &old);
  std::string token = c.Recv(16);
  // _exit ends the child at once without running destructors, and its code is the only result the
  // parent sees.
  _exit(!answered_early && token == AcceptToken() && server.WaitForEvent(ArqConnSuccss, 80) ? 0 : 1);
}

TEST(StreamCapsDeathTest, AcceptResumesOnceDescriptorsAreFreeAgain) {
  // This style starts the test program afresh for the child instead of only forking, which matters
  // in a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(AcceptResumesAfterRunningOutOfDescriptors(kPolled), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(AcceptResumesAfterRunningOutOfDescriptors(kThreadEach), ::testing::ExitedWithCode(0), "");
}

}  // namespace
