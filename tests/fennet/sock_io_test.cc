// The socket routines and the frame reader over real loopback TCP pairs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fennet/include/fennet.h"
#include "fennet/plat/stream_socket.h"
#include "fennet/src/sock_io.h"
#include "fennet/src/ws_format.h"
#include "fennet/src/ws_reader.h"
#include "fennet/src/ws_socket_io.h"
#include "tests/fennet/tcp_pair.h"

namespace {

using fennet_test::TcpPair;

TEST(SockRecvExact, Codes) {
  char buf[8];
  {
    TcpPair p;
    // The peer has sent nothing, so a blocking read would hang here; a zero or negative length has
    // to return without waiting for the socket.
    EXPECT_EQ(sock_recv_exact(p.a, buf, 0, false), 0);
    EXPECT_EQ(sock_recv_exact(p.a, buf, -3, false), 0);
    EXPECT_EQ(sock_recv_exact(p.a, buf, 8, true), ARQ_ERR_SOCK_WOULDBLOCK);
    p.PeerSend("abc");
    p.PeerClose();
    // Three of eight bytes and then the end: a partial read is reported as closed, not as a short
    // success.
    EXPECT_EQ(sock_recv_exact(p.a, buf, 8, false), ARQ_ERR_SOCK_CLOSED);
  }
}

TEST(SockRecvExact, APeerResetGivesTheResetCode) {
  char buf[8];
  {
    TcpPair probe;
    probe.PeerReset();
    // The probe pair finds out how this system reports such a close. A return of 0 is an orderly
    // end, so the reset code cannot be tested there.
    if (fennet::plat::RecvStream(probe.a, buf, sizeof buf, false) == 0) {
      GTEST_SKIP() << "a close with a zero linger ends the stream in order here (Wine)";
    }
  }
  TcpPair p;
  p.PeerReset();
  EXPECT_EQ(sock_recv_exact(p.a, buf, 8, false), ARQ_ERR_SOCK_RESET);
}

// Non-blocking only means not waiting for the first byte. Once "abc" is taken, a would-block
// result would lose those three bytes for the caller, so the call waits for the other five, sent
// 20 ms later.
TEST(SockRecvExact, NonBlockingWaitsForTheRestOnceBytesCame) {
  TcpPair p;
  p.PeerSend("abc");
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    p.PeerSend("defgh");
  });
  char buf[8];
  EXPECT_EQ(sock_recv_exact(p.a, buf, 8, true), 0);
  later.join();
  EXPECT_EQ(std::string(buf, 8), "abcdefgh");
}

TEST(SockSendAll, LargeSendAndAClosedPeerWithoutSignal) {
  TcpPair p;
  EXPECT_EQ(sock_send_all(p.a, "x", 0), 0);
  std::string big(4 << 20, 'q');
  std::string got;
  // The peer must read at the same time: 4 MiB can exceed the socket buffers, and the send would
  // then wait for room that never comes.
  std::thread reader([&] { got = p.PeerRecv(big.size()); });
  EXPECT_EQ(sock_send_all(p.a, big.data(), static_cast<int>(big.size())), 0);
  reader.join();
  EXPECT_EQ(got, big);

  // With SIGPIPE at its default a send on a reset connection would end the process.
  fennet_test::DefaultBrokenPipeSignal();
  p.PeerReset();
  int r = 0;
  // A send may still succeed before the reset is noticed, hence up to 100 tries until one fails.
  for (int i = 0; i < 100 && r == 0; ++i) r = sock_send_all(p.a, "data", 4);
  EXPECT_LT(r, 0);
}

TEST(SockSendFrame, HeaderAndPayloadOnTheWire) {
  TcpPair p;
  uint8_t h[10];
  int n = 0;
  // A payload of 5 gives the two header bytes 82 05, so 7 bytes are expected on the wire.
  ws_frame_header(h, &n, 5, ws_format::kOpBinary);
  ASSERT_EQ(sock_send_frame(p.a, h, n, "hello", 5), 0);
  // Nothing to send counts as success, with a null payload allowed at length 0.
  ASSERT_EQ(sock_send_frame(p.a, h, 0, nullptr, 0), 0);
  EXPECT_EQ(p.PeerRecv(7), "\x82\x05hello");
}

TEST(HttpReadHead, HeadEndingAnywhereAndBytesBehindIt) {
  const std::string head = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n";
  {
    TcpPair p;
    std::thread peer([&] {
      for (char c : head) {
        // One byte per send with a pause, so the empty line that ends the head can be split across
        // reads at any point.
        p.PeerSend(std::string(1, c));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    char buf[1024];
    int head_len = 0, received = 0;
    EXPECT_EQ(http_read_head(p.a, buf, sizeof buf, &head_len, &received), 0);
    peer.join();
    EXPECT_EQ(head_len, static_cast<int>(head.size()));
    EXPECT_EQ(received, head_len);
  }
  {
    TcpPair p;
    // The literal is split because the hex escape would otherwise take "abc" as further digits.
    p.PeerSend(head + "\x82\x03" "abc");
    char buf[1024];
    int head_len = 0, received = 0;
    ASSERT_EQ(http_read_head(p.a, buf, sizeof buf, &head_len, &received), 0);
    EXPECT_EQ(head_len, static_cast<int>(head.size()));
    // The reader may take in more than the head; the five surplus bytes stay in buf from head_len
    // up to received.
    EXPECT_EQ(std::string(buf + head_len, static_cast<size_t>(received - head_len)), "\x82\x03" "abc");
  }
  {
    TcpPair p;
    p.PeerSend(head);
    // The head is 56 bytes, so it cannot fit in 16; this gives the same code as a peer that closes
    // early.
    char buf[16];
    int head_len = 0, received = 0;
    EXPECT_EQ(http_read_head(p.a, buf, sizeof buf, &head_len, &received), ARQ_ERR_SOCK_CLOSED);
  }
  {
    TcpPair p;
    p.PeerSend("HTTP/1.1 101");
    p.PeerClose();
    char buf[1024];
    int head_len = 0, received = 0;
    EXPECT_EQ(http_read_head(p.a, buf, sizeof buf, &head_len, &received), ARQ_ERR_SOCK_CLOSED);
  }
}

TEST(WsSocketIo, KeptBytesFirstThenTheSocketAndPongsOnTheWire) {
  TcpPair p;
  fennet::WsSocketIo io(p.a, nullptr);
  io.Keep("\x82\x05he", 4);
  // The kept bytes hold the frame's header and "he", and the socket supplies "llo". A ping and an
  // empty binary frame follow; the explicit length 2 keeps the zero byte in the string.
  p.PeerSend(std::string("llo") + "\x89\x02hi" + std::string("\x82\x00", 2));
  fennet::WsFrameReader reader(&io, 1 << 20);
  char buf[64];
  EXPECT_EQ(reader.ReadMessage(buf, sizeof buf, true), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  // This 0 is the length of the empty message, not an end. The ping before it is answered on the
  // way and never returned as a message.
  EXPECT_EQ(reader.ReadMessage(buf, sizeof buf, true), 0);
  EXPECT_EQ(reader.ReadMessage(buf, sizeof buf, true), ARQ_ERR_SOCK_WOULDBLOCK);
  EXPECT_EQ(p.PeerRecv(4), "\x8a\x02hi");
}

}  // namespace
