// The platform's sockets and readiness wait over loopback, through fennet::Env only, so the
// same cases run on every platform the library is built for.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fennet/plat/env.h"
#include "fennet/src/poller.h"

namespace fennet {
namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// A UDP socket bound to an ephemeral loopback port, closed at the end of the test.
struct UdpSocket {
  Env* env = Env::Default();
  Socket sock = kNoSocket;
  Ipv4Endpoint at{};

  // A constructor cannot use the ASSERT macros, so a failure is left in the fields: no socket, or
  // an endpoint of zeros. Tests check Ready() before they use the object.
  UdpSocket() {
    int s = env->OpenUdp();
    if (s < 0) return;
    sock = s;
    if (env->Bind(sock, Ipv4Endpoint{kLoopback, 0}) != 0 || env->LocalEndpoint(sock, &at) != 0) {
      at = Ipv4Endpoint{};
    }
  }
  ~UdpSocket() {
    if (sock != kNoSocket) env->Close(sock);
  }
  // A copy would close the same socket a second time in its destructor.
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  bool Ready() const { return sock != kNoSocket && at.port != 0; }

  // Waits up to 10 s for a datagram and takes it; its length, or minus an error number.
  int Receive(std::vector<char>* buf, Ipv4Endpoint* from, bool* truncated) {
    WaitItem item{sock, kWaitRead, 0};
    int n = env->Wait(&item, 1, 10000);
    // Wait gives 0 when the time is up, which would look like an empty datagram here, so it
    // becomes -ETIMEDOUT. Negative results are passed on unchanged.
    if (n <= 0) return n == 0 ? -ETIMEDOUT : n;
    return env->RecvFrom(sock, buf->data(), buf->size(), from, truncated);
  }
};

int Send(UdpSocket& from, const UdpSocket& to, const std::string& text) {
  return from.env->SendTo(from.sock, text.data(), text.size(), to.at);
}

class EnvLoopbackTest : public ::testing::Test {
 protected:
  Env* env = Env::Default();
};

TEST_F(EnvLoopbackTest, DatagramsArriveWithTheirSender) {
  UdpSocket a, b;
  ASSERT_TRUE(a.Ready() && b.Ready());
  EXPECT_EQ(a.at.addr, kLoopback);
  ASSERT_EQ(Send(a, b, "hello over loopback"), 19);
  std::vector<char> buf(64);
  Ipv4Endpoint from{};
  // Starts as true so that the false expected below has to be written by the receive.
  bool truncated = true;
  ASSERT_EQ(b.Receive(&buf, &from, &truncated), 19);
  EXPECT_EQ(std::string(buf.data(), 19), "hello over loopback");
  EXPECT_FALSE(truncated);
  EXPECT_EQ(from.addr, kLoopback);
  EXPECT_EQ(from.port, a.at.port);
}

TEST_F(EnvLoopbackTest, AnOverLongDatagramIsCutAndTheNextOneStillArrives) {
  UdpSocket a, b;
  ASSERT_TRUE(a.Ready() && b.Ready());
  ASSERT_EQ(Send(a, b, std::string(300, 'x')), 300);
  ASSERT_EQ(Send(a, b, "short"), 5);
  // With 16 bytes of room for a 300-byte datagram, the call returns the 16 bytes stored. The other
  // 284 are discarded and do not show up in the next receive, which must return "short".
  std::vector<char> buf(16);
  Ipv4Endpoint from{};
  bool truncated = false;
  ASSERT_EQ(b.Receive(&buf, &from, &truncated), 16);
  EXPECT_TRUE(truncated);
  EXPECT_EQ(std::string(buf.data(), 16), std::string(16, 'x'));
  EXPECT_EQ(from.port, a.at.port);
  ASSERT_EQ(b.Receive(&buf, &from, &truncated), 5);
  EXPECT_FALSE(truncated);
  EXPECT_EQ(std::string(buf.data(), 5), "short");
}

// Many datagrams per call where the platform can, one at a time where it cannot; either
// way each keeps its bytes, its sender, its order and its truncation, and an empty one is
// a datagram like the others; so too with the kernel's batching asked for (where the
// platform has it, runs of one size go as one send and are split again on receipt).
class EnvBatchTest : public EnvLoopbackTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EnvBatchTest, BatchSendAndReceiveKeepEveryDatagramApart) {
  UdpSocket a, b;
  ASSERT_TRUE(a.Ready() && b.Ready());
  if (GetParam()) {
    env->EnableUdpOffload(a.sock);
    env->EnableUdpOffload(b.sock);
  }
  const std::string texts[] = {"one", "two", "", std::string(2000, 'L'), "five"};
  std::vector<SendItem> items;
  for (const std::string& t : texts) items.push_back(SendItem{t.data(), t.size(), b.at});
  ASSERT_EQ(env->SendBatch(a.sock, items.data(), static_cast<int>(items.size())), 5);
  ASSERT_EQ(env->SetNonBlocking(b.sock), 0);

  std::vector<char> bytes(8 * 1400);
  RecvSlot slots[8];
  std::vector<RecvSlot> got;
  for (int turn = 0; turn < 100 && got.size() < 5; ++turn) {
    for (int i = 0; i < 8; ++i) slots[i] = RecvSlot{bytes.data() + i * 1400, 1400, -1, true, {}};
    WaitItem item{b.sock, kWaitRead, 0};
    ASSERT_GT(env->Wait(&item, 1, 10000), 0);
    int n = env->RecvBatch(b.sock, slots, 8);
    ASSERT_GT(n, 0);
    for (int i = 0; i < n; ++i) {
      RecvSlot copy = slots[i];
      copy.buf = nullptr;
      EXPECT_EQ(std::string(slots[i].buf, static_cast<size_t>(slots[i].len)),
                texts[got.size()].substr(0, 1400));
      got.push_back(copy);
    }
  }
  ASSERT_EQ(got.size(), 5u);
  const int lens[] = {3, 3, 0, 1400, 4};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(got[i].len, lens[i]) << i;
    EXPECT_EQ(got[i].truncated, i == 3) << i;
    EXPECT_EQ(got[i].from.addr, kLoopback);
    EXPECT_EQ(got[i].from.port, a.at.port);
  }
  EXPECT_EQ(env->RecvBatch(b.sock, slots, 8), -EAGAIN);
}

INSTANTIATE_TEST_SUITE_P(Offload, EnvBatchTest, ::testing::Bool(),
                         [](const auto& on) { return on.param ? "On" : "Off"; });

TEST_F(EnvLoopbackTest, ASendToAClosedPortDoesNotFailTheNextReceive) {
  UdpSocket a, b;
  ASSERT_TRUE(a.Ready() && b.Ready());
  Ipv4Endpoint gone{};
  {
    // The inner scope closes the socket but keeps its address, which gives a port that was valid a
    // moment ago and now has no receiver.
    UdpSocket closed;
    ASSERT_TRUE(closed.Ready());
    gone = closed.at;
  }
  // The peer's "port unreachable" comes back to a.
  ASSERT_EQ(env->SendTo(a.sock, "lost", 4, gone), 4);
  ASSERT_EQ(Send(b, a, "after"), 5);
  std::vector<char> buf(16);
  Ipv4Endpoint from{};
  bool truncated = false;
  // On some platforms the unreachable notice surfaces as an error from the next receive on the
  // sending socket. The shared UDP socket serves many peers, so one dead peer must not disturb the
  // datagrams of the others.
  ASSERT_EQ(a.Receive(&buf, &from, &truncated), 5);
  EXPECT_EQ(std::string(buf.data(), 5), "after");
}

TEST_F(EnvLoopbackTest, NonBlockingReceiveAndTimedWaitWithNothingThere) {
  UdpSocket a;
  ASSERT_TRUE(a.Ready());
  ASSERT_EQ(env->SetNonBlocking(a.sock), 0);
  std::vector<char> buf(16);
  // The sender and truncation outputs are optional, and an empty non-blocking socket answers at
  // once.
  EXPECT_EQ(env->RecvFrom(a.sock, buf.data(), buf.size(), nullptr, nullptr), -EAGAIN);
  WaitItem item{a.sock, kWaitRead, 0};
  EXPECT_EQ(env->Wait(&item, 1, 20), 0);
  EXPECT_EQ(item.ready, 0u);
  EXPECT_EQ(env->Wait(nullptr, 0, 1), 0) << "an empty wait just waits";
}

TEST_F(EnvLoopbackTest, WaitingOnAClosedSocketFails) {
  int s = env->OpenUdp();
  ASSERT_GE(s, 0);
  env->Close(s);
  // Nothing is opened between the close and the wait, so the old number cannot already belong to a
  // new socket.
  WaitItem item{s, kWaitRead, 0};
  EXPECT_EQ(env->Wait(&item, 1, 10), -EBADF);
}

TEST_F(EnvLoopbackTest, AFailedConnectIsReportedAsWritable) {
  UdpSocket holder;  // a loopback port with no TCP listener
  ASSERT_TRUE(holder.Ready());
  int s = env->OpenTcp(false);
  ASSERT_GE(s, 0);
  ASSERT_EQ(env->SetNonBlocking(s), 0);
  int rc = env->Connect(s, holder.at);
  // A refused loopback connect may be reported at once or left pending, so both paths are
  // accepted. On the pending path the wait must end with plain writability, as that is the one
  // condition being waited for.
  if (rc == -EINPROGRESS) {
    WaitItem item{s, kWaitWrite, 0};
    EXPECT_EQ(env->Wait(&item, 1, 20000), 1);
    EXPECT_EQ(item.ready, kWaitWrite);
  } else {
    EXPECT_EQ(rc, -ECONNREFUSED);
  }
  env->Close(s);
}

TEST_F(EnvLoopbackTest, PollerReportsADatagramWithItsData) {
  UdpSocket a, b;
  ASSERT_TRUE(a.Ready() && b.Ready());
  ArqPoller* poller = sepoll_create(kArqPollMax);
  ASSERT_NE(poller, nullptr);
  // The 42 means nothing to the poller, which hands it back with the event so that the caller can
  // tell its sockets apart.
  ArqPollEvent want{kArqPollIn, 42};
  ASSERT_EQ(sepoll_ctl(poller, kArqPollAdd, b.sock, &want), 0);
  ArqPollEvent out[4]{};
  // A timeout is -2 here, unlike the 0 that Env::Wait returns.
  EXPECT_EQ(sepoll_wait(poller, out, 4, 20), -2);
  ASSERT_EQ(Send(a, b, "ping"), 4);
  ASSERT_EQ(sepoll_wait(poller, out, 4, 10000), 1);
  EXPECT_EQ(out[0].events, kArqPollIn);
  EXPECT_EQ(out[0].data, 42u);
  sepoll_destroy(poller);
}

TEST(ErrorTextTest, SocketErrorsHaveAText) {
  for (int err : {ECONNRESET, EAGAIN, EADDRINUSE, EINVAL}) {
    // The text is looked up by the negative number, in the form the Env calls return it.
    const char* text = ErrorText(-err);
    ASSERT_NE(text, nullptr);
    EXPECT_GT(std::strlen(text), 0u) << err;
  }
}

}  // namespace
}  // namespace fennet
