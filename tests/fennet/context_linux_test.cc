// The context cases that need POSIX calls: a socketpair in the table, the descriptor
// flags of the shared UDP socket, and the probe's lines on standard error.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fennet.h"
#include "fennet/src/connection.h"
#include "fennet/src/context.h"
#include "tests/fennet/context_helpers.h"
#include "tests/fennet/kcp_peer.h"
#include "tests/fennet/process_threads.h"
#include "tests/support/captured_stderr.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

using fennet_test::Events;
using fennet_test::ReleasesPromptly;
using kcp_test::LoopbackSettings;

// The variable is a member, so it is set before a test body makes its context and stays set until
// the body has ended.
class ContextLinuxTest : public ::testing::Test {
 protected:
  fennet_test::ScopedEnvVar probe_{"FENNET_PROBE_ADDR", "127.0.0.1"};
};

TEST_F(ContextLinuxTest, SharedUdpSocketIsNonBlocking) {
  ArqContext* ctx = arq_create(0, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(fcntl(ctx->udp_sock, F_GETFL) & O_NONBLOCK, O_NONBLOCK);
  EXPECT_TRUE(ReleasesPromptly(ctx));
}

// 64 KiB each way unless FENNET_UDP_BUFFER_BYTES says otherwise (Linux reports twice
// what was asked).
TEST_F(ContextLinuxTest, SharedUdpSocketBuffersFollowTheSetting) {
  // A null setting leaves the variable unset. The negative one falls back to 65536, so 131072 is
  // expected, while 200000 is reported as 400000. Linux caps requests at its system-wide limits,
  // so a larger setting might not come back doubled.
  struct Case {
    const char* setting;
    int expected;
  };
  const Case cases[] = {{nullptr, 2 * 65536}, {"200000", 2 * 200000}, {"-5", 2 * 65536}};
  for (const Case& c : cases) {
    // The pointer allows the variable to be set only for some cases, yet keeps it alive past
    // arq_create. It goes at the end of each round, so no setting reaches the next case.
    std::unique_ptr<fennet_test::ScopedEnvVar> var;
    if (c.setting != nullptr) var = std::make_unique<fennet_test::ScopedEnvVar>("FENNET_UDP_BUFFER_BYTES", c.setting);
    ArqContext* ctx = arq_create(0, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(ctx, nullptr);
    for (int option : {SO_RCVBUF, SO_SNDBUF}) {
      int size = 0;
      socklen_t len = sizeof size;
      ASSERT_EQ(getsockopt(ctx->udp_sock, SOL_SOCKET, option, &size, &len), 0);
      EXPECT_EQ(size, c.expected) << (c.setting ? c.setting : "unset");
    }
    EXPECT_TRUE(ReleasesPromptly(ctx));
  }
}

TEST_F(ContextLinuxTest, SockfdAndReleaseOfRecordsInTheTable) {
  ArqContext* ctx = arq_create(0, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(ctx, nullptr);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // The test never deletes the two records: once they are in the table, they are left to the
  // context's release.
  auto* listener = new ArqConnection;
  listener->id = ARQ_ID_LISTENER;
  listener->is_stream = 1;
  listener->sock = pair[0];
  listener->ctx = ctx;
  auto* kcp = new ArqConnection;
  kcp->id = 9;
  kcp->ctx = ctx;
  {
    // The table is changed under the context's mutex. The block ends before the calls below, since
    // a thread must not lock a std::mutex it already holds.
    std::lock_guard<std::mutex> lock(ctx->mutex);
    ASSERT_EQ(hashmap_put_int(ctx->conns, -1, listener), 0);
    ASSERT_EQ(hashmap_put_int(ctx->conns, 9, kcp), 0);
  }
  EXPECT_EQ(arq_get_sockfd(ctx, ARQ_ID_LISTENER), pair[0]) << "the listener's socket";
  EXPECT_EQ(arq_get_sockfd(ctx, 9), -1) << "a KCP connection has none";
  EXPECT_TRUE(ReleasesPromptly(ctx));
  // F_GETFD fails on a descriptor that is no longer open, which shows the close without reading
  // from the socket. The other end of the pair stays with the test.
  EXPECT_EQ(fcntl(pair[0], F_GETFD), -1) << "release closed the stream record's socket";
  close(pair[1]);
}

// The platform with chosen calls failing.
class FailingEnv : public fennet::Env {
 public:
  // The switches are atomic so that the test can flip them while another thread is inside one of
  // the calls.
  std::atomic<bool> fail_connect{false};
  std::atomic<bool> fail_probe_name{false};
  // -2 matches no descriptor, so by default no socket is singled out.
  std::atomic<int> fail_name_of{-2};  // a socket whose getsockname fails
  int probe_sock = -1;

  // Apart from Connect and LocalEndpoint, the calls go straight to the real platform, so the
  // context works normally around the chosen failure.
  uint32_t NowMs() override { return base_->NowMs(); }
  void SleepMs(uint32_t ms) override { base_->SleepMs(ms); }
  int OpenUdp() override { return base_->OpenUdp(); }
  int OpenTcp(bool v6) override { return base_->OpenTcp(v6); }
  void SetBufferSizes(fennet::Socket s, int b) override { base_->SetBufferSizes(s, b); }
  int SetNonBlocking(fennet::Socket s) override { return base_->SetNonBlocking(s); }
  int Bind(fennet::Socket s, fennet::Ipv4Endpoint at) override { return base_->Bind(s, at); }
  int Connect(fennet::Socket s, fennet::Ipv4Endpoint to) override {
    // Connect is where the probe's socket becomes known; it is noted before the call so that
    // LocalEndpoint can recognise it afterwards. Failures are returned as negative errno values.
    probe_sock = s;
    return fail_connect ? -ENETUNREACH : base_->Connect(s, to);
  }
  int LocalEndpoint(fennet::Socket s, fennet::Ipv4Endpoint* out) override {
    if (s == fail_name_of || (fail_probe_name && s == probe_sock)) return -ENOTSOCK;
    return base_->LocalEndpoint(s, out);
  }
  int SendTo(fennet::Socket s, const void* d, size_t n, fennet::Ipv4Endpoint to) override {
    return base_->SendTo(s, d, n, to);
  }
  int RecvFrom(fennet::Socket s, void* b, size_t c, fennet::Ipv4Endpoint* f, bool* t) override {
    return base_->RecvFrom(s, b, c, f, t);
  }
  void Shutdown(fennet::Socket s) override { base_->Shutdown(s); }
  void Close(fennet::Socket s) override { base_->Close(s); }
  int Wait(fennet::WaitItem* items, int count, int ms) override {
    return base_->Wait(items, count, ms);
  }

 private:
  fennet::Env* base_ = fennet::Env::Default();
};

// Takes a good reading first, then makes the probe fail at each of its three steps and expects one
// line on standard error and the first reading again. env and events are declared before the
// context because it uses both until it is released.
TEST(ContextProbe, FailuresPrintOneLineAndKeepThePreviousValues) {
  FailingEnv env;
  Events events;
  ArqContext* ctx = arq_context_create(0, 0, nullptr, Events::Record, &events, &env,
                                       LoopbackSettings());
  ASSERT_NE(ctx, nullptr);
  ArqAddr first{};
  uint16_t tcp = 0, udp = 0;
  arq_get_localaddr(ctx, &first, &tcp, &udp);
  ASSERT_EQ(first.address.ipv4, kLoopback);
  ASSERT_NE(udp, 0);

  struct Case {
    const char* what;
    bool connect;
    bool probe_name;
    bool udp_name;
    std::string line;
  };
  // The text after the colon is the system's message for the errno that FailingEnv returns:
  // ENETUNREACH for connect, ENOTSOCK for the two name lookups.
  const std::vector<Case> cases = {
      {"no route", true, false, false, "network is bad: Network is unreachable\n"},
      {"probe name", false, true, false, "getsockname:dummysock: Socket operation on non-socket\n"},
      {"udp name", false, false, true, "getsockname:udp: Socket operation on non-socket\n"},
  };
  for (const Case& c : cases) {
    // All three switches are set in every round, which also undoes the failure of the round
    // before.
    env.fail_connect = c.connect;
    env.fail_probe_name = c.probe_name;
    env.fail_name_of = c.udp_name ? ctx->udp_sock : -2;
    ArqAddr addr{};
    // 99 is a marker: finding the earlier ports instead shows that the call wrote them and did not
    // just leave its outputs alone.
    uint16_t t = 99, u = 99;
    {
      cv::test::CapturedStderr err;
      // The call returns its last output pointer even when the probe fails, so the return value
      // does not reveal the failure.
      EXPECT_EQ(arq_get_localaddr(ctx, &addr, &t, &u), &u) << c.what;
      EXPECT_EQ(err.Text(), c.line) << c.what;
    }
    EXPECT_EQ(std::memcmp(&addr, &first, sizeof addr), 0) << c.what;
    EXPECT_EQ(t, tcp) << c.what;
    EXPECT_EQ(u, udp) << c.what;

    // Event 8 after a failed probe carries an all-zero record.
    events.codes.clear();
    // Both lists are emptied so that infos[0] belongs to the event raised below.
    events.infos.clear();
    ArqConnection conn;
    // A nonzero id would show in the record if any of the connection's data were copied into it.
    conn.id = 5;
    {
      cv::test::CapturedStderr err;
      arq_raise_event(ctx, &conn, ArqLocalAddr);
    }
    ASSERT_EQ(events.codes, std::vector<int>{ArqLocalAddr}) << c.what;
    ArqConnInfo zero;
    // memset clears padding bytes as well, which the memcmp over the whole struct also compares.
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&events.infos[0], &zero, sizeof zero), 0) << c.what;
  }
  // The last case's failure is still switched on here, so release has to finish while the shared
  // socket's name lookup fails.
  EXPECT_TRUE(ReleasesPromptly(ctx));
}

}  // namespace
