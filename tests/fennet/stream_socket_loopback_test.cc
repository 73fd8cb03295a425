// The platform's stream sockets over loopback, through fennet::plat only, so the same
// cases run on every platform the library is built for.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "fennet/plat/env.h"
#include "fennet/plat/stream_socket.h"

namespace fennet::plat {
namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// A listener on an ephemeral loopback port, one client connected to it and the accepted
// end; every socket is closed at the end of the test.
struct StreamPair {
  Socket listener = kNoSocket;
  Socket client = kNoSocket;
  Socket server = kNoSocket;
  int port = 0;

  // Each step needs the one before it. ASSERT cannot be used in a constructor, so a failure just
  // returns and leaves server at kNoSocket, which Ready() reports; handles already stored are
  // still closed by the destructor.
  StreamPair() {
    int s = OpenStream(false);
    if (s < 0) return;
    listener = s;
    const char* step = nullptr;
    if (ListenStream(listener, kLoopback, 0, 4, &step) != 0) return;
    port = LocalStreamPort(listener);
    if (port <= 0) return;
    int c = OpenStream(false);
    if (c < 0) return;
    client = c;
    // One thread can connect before it accepts: the system completes the handshake for a listening
    // socket and holds the connection until AcceptStream takes it.
    if (ConnectStream4(client, kLoopback, static_cast<uint16_t>(port)) != 0) return;
    uint32_t peer = 0;
    uint16_t peer_port = 0;
    int a = AcceptStream(listener, &peer, &peer_port);
    if (a >= 0 && peer == kLoopback) server = a;
  }
  ~StreamPair() {
    for (Socket s : {server, client, listener}) {
      if (s != kNoSocket) CloseStream(s);
    }
  }
  StreamPair(const StreamPair&) = delete;
  StreamPair& operator=(const StreamPair&) = delete;

  bool Ready() const { return server != kNoSocket; }
};

// Returns short when a wait runs out, the stream ends or a receive fails. One read may bring more
// than want, so comparing the result also catches extra bytes.
std::string ReceiveAll(Socket s, size_t want) {
  std::string got;
  char buf[256];
  while (got.size() < want) {
    if (WaitStream(s, false, 10000) != 1) break;
    int n = RecvStream(s, buf, sizeof buf, false);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST(StreamSocketLoopbackTest, AGatheredSendArrivesAsOneStream) {
  StreamPair pair;
  ASSERT_TRUE(pair.Ready());
  // The empty part in the middle must neither end the send nor add to the count: 5 + 0 + 4 = 9.
  ConstBuf parts[] = {{"head:", 5}, {"", 0}, {"body", 4}};
  ASSERT_EQ(SendStream(pair.client, parts, 3), 9);
  EXPECT_EQ(ReceiveAll(pair.server, 9), "head:body");
}

TEST(StreamSocketLoopbackTest, ADontWaitReceiveWithNothingThereWouldBlock) {
  StreamPair pair;
  ASSERT_TRUE(pair.Ready());
  char buf[16];
  int rc = RecvStream(pair.server, buf, sizeof buf, true);
  EXPECT_EQ(ClassifyStreamError(rc), StreamError::kWouldBlock) << rc;
  // Nothing was sent, so the wait for reading runs out with 0; the client has room to send, so the
  // wait for writing gives 1.
  EXPECT_EQ(WaitStream(pair.server, false, 20), 0);
  EXPECT_EQ(WaitStream(pair.client, true, 10000), 1);
}

TEST(StreamSocketLoopbackTest, AReceiveTimeoutEndsABlockedReceive) {
  StreamPair pair;
  ASSERT_TRUE(pair.Ready());
  SetStreamRecvTimeout(pair.server, 1);
  char buf[16];
  int rc = RecvStream(pair.server, buf, sizeof buf, false);
  EXPECT_LT(rc, 0);
  // A timeout must stay distinguishable from a lost connection.
  EXPECT_NE(ClassifyStreamError(rc), StreamError::kReset) << rc;
}

TEST(StreamSocketLoopbackTest, ShuttingTheSenderDownEndsTheStream) {
  StreamPair pair;
  ASSERT_TRUE(pair.Ready());
  ConstBuf last{"bye", 3};
  ASSERT_EQ(SendStream(pair.client, &last, 1), 3);
  ShutdownStream(pair.client);
  EXPECT_EQ(ReceiveAll(pair.server, 3), "bye");
  char buf[16];
  // The end of the stream itself makes the socket readable; an orderly end then reads as 0 and
  // leaves no pending error.
  ASSERT_EQ(WaitStream(pair.server, false, 10000), 1);
  EXPECT_EQ(RecvStream(pair.server, buf, sizeof buf, false), 0);
  EXPECT_EQ(PendingStreamError(pair.server), 0);
}

TEST(StreamSocketLoopbackTest, ASecondListenerOnTheSamePortIsRefused) {
  StreamPair pair;
  ASSERT_TRUE(pair.Ready());
  int s = OpenStream(false);
  ASSERT_GE(s, 0);
  const char* step = nullptr;
  // pair.listener still holds the port, so the bind step fails and its errno comes back negated.
  EXPECT_EQ(ListenStream(s, kLoopback, static_cast<uint16_t>(pair.port), 4, &step), -EADDRINUSE);
  EXPECT_STREQ(step, "bind");
  CloseStream(s);
}

}  // namespace
}  // namespace fennet::plat
