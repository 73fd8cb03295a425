// Contexts over real sockets on loopback: creation in every mode, release, the shared
// UDP socket, the local-address probe and its events. The probe address is 127.0.0.1,
// so nothing leaves the machine.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fennet.h"
#include "fennet/plat/thread.h"
#include "fennet/src/connection.h"
#include "fennet/src/context.h"
#include "tests/support/captured_stderr.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

int ThreadCount() {
  int n = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n;
}

uint16_t BoundPort(int sock) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

// A port that is free for UDP and TCP right now.
uint16_t FreePort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int u = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    bind(u, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    uint16_t port = BoundPort(u);
    int t = socket(AF_INET, SOCK_STREAM, 0);
    sa.sin_port = htons(port);
    bool tcp_free = bind(t, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(t);
    close(u);
    if (tcp_free) return port;
  }
  return 0;
}

ArqSettings LoopbackSettings() {
  ArqSettings s = arq_default_settings();
  s.probe_addr = kLoopback;
  return s;
}

struct Events {
  std::vector<int> codes;
  std::vector<ArqConnInfo> infos;
  static int Record(int code, const ArqConnInfo* info, void* user) {
    auto* self = static_cast<Events*>(user);
    self->codes.push_back(code);
    self->infos.push_back(*info);
    return 0;
  }
};

// Releases on a helper thread so that a hang fails the test instead of stalling it.
::testing::AssertionResult ReleasesPromptly(ArqContext* ctx) {
  auto done = std::async(std::launch::async, [ctx] { arq_release(ctx); });
  if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    return ::testing::AssertionFailure() << "arq_release did not return";
  }
  return ::testing::AssertionSuccess();
}

class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("FENNET_PROBE_ADDR", "127.0.0.1", 1); }
  void TearDown() override { unsetenv("FENNET_PROBE_ADDR"); }
};

TEST_F(ContextTest, EveryModeStartsItsThreadsAndReleaseJoinsThemAll) {
  // A sanitizer may start a helper thread of its own with the first thread.
  std::thread([] {}).join();
  for (int mode : {0, 1, 2, 3, 4, 5, 6, 7}) {
    int before = ThreadCount();
    uint16_t port = FreePort();
    ArqContext* ctx = arq_create(static_cast<uint8_t>(mode), port, nullptr, nullptr, nullptr);
    ASSERT_NE(ctx, nullptr) << mode;
    EXPECT_EQ(ctx->run_count.load(), 3) << "both service threads run, mode " << mode;
    int workers = (mode & 3) == 1 ? 10 : 0;
    EXPECT_EQ(ThreadCount(), before + 2 + workers) << mode;
    EXPECT_EQ(ctx->poller != nullptr, (mode & ARQ_MODE_THREAD_PER_CONN) == 0) << mode;
    EXPECT_EQ(ctx->workers != nullptr ? ctx->workers->count : 0, workers) << mode;
    EXPECT_EQ(ctx->conn_timeout_ms.load(), 51000);
    ASSERT_TRUE(ReleasesPromptly(ctx)) << mode;
    EXPECT_EQ(ThreadCount(), before) << mode;
  }
}

TEST_F(ContextTest, PureClientBindsAnEphemeralPortAndReportsPortsAfterTheProbe) {
  ArqContext* ctx = arq_create(0, 5000, nullptr, nullptr, nullptr);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->tcp_port, 0);
  EXPECT_EQ(ctx->udp_port, 0);
  uint16_t bound = BoundPort(ctx->udp_sock);
  EXPECT_NE(bound, 0);
  EXPECT_NE(bound, 5000);

  ArqAddr addr;
  std::memset(&addr, 0xAA, sizeof addr);
  uint16_t tcp = 1, udp = 1;
  EXPECT_EQ(arq_get_localaddr(ctx, &addr, &tcp, &udp), &udp);
  EXPECT_EQ(addr.family, ARQ_FAMILY_IPV4);
  EXPECT_EQ(addr.address.ipv4, kLoopback);
  EXPECT_EQ(tcp, 0);
  EXPECT_EQ(udp, bound);
  EXPECT_EQ(fcntl(ctx->udp_sock, F_GETFL) & O_NONBLOCK, O_NONBLOCK);
  EXPECT_TRUE(ReleasesPromptly(ctx));
}

TEST_F(ContextTest, ListeningModesBindTheUdpPortUnlessAskedForAnEphemeralOne) {
  for (int mode : {1, 2, 5}) {
    uint16_t port = FreePort();
    ArqContext* ctx = arq_create(static_cast<uint8_t>(mode), port, nullptr, nullptr, nullptr);
    ASSERT_NE(ctx, nullptr) << mode;
    EXPECT_EQ(ctx->tcp_port, port) << mode;
    // The UDP service thread has already probed, for its pseudo record's event 8.
    EXPECT_EQ(ctx->udp_port, BoundPort(ctx->udp_sock)) << mode;
    bool ephemeral = (mode & ARQ_MODE_EPHEMERAL_UDP) != 0;
    EXPECT_EQ(BoundPort(ctx->udp_sock) == port, !ephemeral) << mode;
    uint16_t udp = 0;
    arq_get_localaddr(ctx, nullptr, nullptr, &udp);
    EXPECT_EQ(udp, BoundPort(ctx->udp_sock)) << mode;
    EXPECT_TRUE(ReleasesPromptly(ctx)) << mode;
  }
}

TEST_F(ContextTest, BusyUdpPortFailsTheCreateWithoutLeavingThreads) {
  int holder = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  uint16_t port = BoundPort(holder);
  int before = ThreadCount();
  EXPECT_EQ(arq_create(1, port, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(arq_create(2, port, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(ThreadCount(), before);
  close(holder);
}

TEST_F(ContextTest, ReceiveSizeIsFixedPerContextAtCreation) {
  ASSERT_EQ(arq_set_recvbuf_size(4096), 4096);
  ArqContext* ctx = arq_create(1, FreePort(), nullptr, nullptr, nullptr);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(arq_set_recvbuf_size(1 << 22), 1 << 22);
  EXPECT_EQ(arq_set_recvbuf_size(0), 0);
  EXPECT_EQ(ctx->kcp_buf_len, 4096);
  for (int32_t i = 0; i < ctx->workers->count; ++i) {
    EXPECT_EQ(static_cast<ArqWorker*>(ptrvec_at(ctx->workers, i))->buffer_len, 4096);
  }
  ArqContext* later = arq_create(0, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->kcp_buf_len, 1 << 22) << "a size of 0 was ignored";
  EXPECT_TRUE(ReleasesPromptly(later));
  EXPECT_TRUE(ReleasesPromptly(ctx));
  arq_set_recvbuf_size(1048576);
}

TEST_F(ContextTest, SettersStoreAndReturnTheContext) {
  ArqContext* ctx = arq_create(0, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(ctx, nullptr);
  int logger = 0;
  EXPECT_EQ(arq_set_conn_timeout(ctx, 1234), ctx);
  EXPECT_EQ(ctx->conn_timeout_ms.load(), 1234);
  EXPECT_EQ(arq_set_zlog(ctx, &logger), ctx);
  EXPECT_EQ(ctx->zlog.load(), &logger);
  EXPECT_EQ(arq_get_net_flow(ctx), -1);
  EXPECT_TRUE(ReleasesPromptly(ctx));
}

TEST_F(ContextTest, LibraryIdsAndUnknownIdsAreRefused) {
  ArqContext* ctx = arq_create(0, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(ctx, nullptr);
  char data[8] = {};
  ArqAddr addr{};
  for (uint32_t id : {ARQ_ID_LISTENER, ARQ_ID_UDP, 42u}) {
    EXPECT_EQ(arq_del_conn(ctx, id), -1) << id;
    EXPECT_EQ(arq_send(ctx, id, data, 8), -2) << id;
    EXPECT_EQ(arq_send_priority(ctx, id, data, 8), -2) << id;
    if (id != 42u) {
      EXPECT_EQ(arq_add_conn(ctx, id, addr, 1, 0), -1) << id;
    }
    EXPECT_EQ(arq_get_sockfd(ctx, id), -1) << id;
  }
  EXPECT_EQ(arq_send(ctx, 42, data, -1), -1);
  EXPECT_TRUE(ReleasesPromptly(ctx));
}

TEST_F(ContextTest, SockfdAndReleaseOfRecordsInTheTable) {
  ArqContext* ctx = arq_create(0, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(ctx, nullptr);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  auto* listener = new ArqConnection;
  listener->id = ARQ_ID_LISTENER;
  listener->is_stream = 1;
  listener->sock = pair[0];
  listener->ctx = ctx;
  auto* kcp = new ArqConnection;
  kcp->id = 9;
  kcp->ctx = ctx;
  {
    std::lock_guard<std::mutex> lock(ctx->mutex);
    ASSERT_EQ(hashmap_put_int(ctx->conns, -1, listener), 0);
    ASSERT_EQ(hashmap_put_int(ctx->conns, 9, kcp), 0);
  }
  EXPECT_EQ(arq_get_sockfd(ctx, ARQ_ID_LISTENER), pair[0]) << "the listener's socket";
  EXPECT_EQ(arq_get_sockfd(ctx, 9), -1) << "a KCP connection has none";
  EXPECT_TRUE(ReleasesPromptly(ctx));
  EXPECT_EQ(fcntl(pair[0], F_GETFD), -1) << "release closed the stream record's socket";
  close(pair[1]);
}

TEST_F(ContextTest, UdpSendTakesTheIpv4BytesWhateverTheFamily) {
  int receiver = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(kLoopback);
  ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  timeval wait{5, 0};
  setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ArqContext* ctx = arq_create(0, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(ctx, nullptr);
  ArqAddr to{};
  to.family = ARQ_FAMILY_IPV6;
  to.address.ipv4 = kLoopback;
  to.address.ipv6[8] = 0x99;  // not read
  EXPECT_EQ(arq_udp_send(ctx, "raw datagram", 12, to, BoundPort(receiver)), 12);
  char buf[64];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  ssize_t n = recvfrom(receiver, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
  ASSERT_EQ(n, 12);
  EXPECT_EQ(std::string(buf, 12), "raw datagram");
  EXPECT_EQ(ntohs(from.sin_port), BoundPort(ctx->udp_sock));
  EXPECT_EQ(arq_udp_send(ctx, "x", -1, to, BoundPort(receiver)), -1);
  EXPECT_TRUE(ReleasesPromptly(ctx));
  close(receiver);
}

TEST_F(ContextTest, CreateV2DeliversEventsToItsCallbacks) {
  Events events;
  ArqContext* ctx = arq_create_v2(0, 0, nullptr, Events::Record, &events, 4096);
  ASSERT_NE(ctx, nullptr);
  ArqConnection conn;
  conn.id = 77;
  conn.peer.address.ipv4 = 0x0A000001;
  conn.port = 4321;
  arq_raise_event(ctx, &conn, ArqConnRemoteClose);
  ASSERT_EQ(events.codes, std::vector<int>{ArqConnRemoteClose});
  EXPECT_EQ(events.infos[0].id, 77u);
  EXPECT_TRUE(ReleasesPromptly(ctx));
}

// The platform with chosen calls failing.
class FailingEnv : public fennet::Env {
 public:
  std::atomic<bool> fail_connect{false};
  std::atomic<bool> fail_probe_name{false};
  std::atomic<int> fail_name_of{-2};  // a socket whose getsockname fails
  int probe_sock = -1;

  uint32_t NowMs() override { return base_->NowMs(); }
  void SleepMs(uint32_t ms) override { base_->SleepMs(ms); }
  int OpenUdp() override { return base_->OpenUdp(); }
  int OpenTcp(bool v6) override { return base_->OpenTcp(v6); }
  void SetBufferSizes(fennet::Socket s, int b) override { base_->SetBufferSizes(s, b); }
  int SetNonBlocking(fennet::Socket s) override { return base_->SetNonBlocking(s); }
  int Bind(fennet::Socket s, fennet::Ipv4Endpoint at) override { return base_->Bind(s, at); }
  int Connect(fennet::Socket s, fennet::Ipv4Endpoint to) override {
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
  const std::vector<Case> cases = {
      {"no route", true, false, false, "network is bad: Network is unreachable\n"},
      {"probe name", false, true, false, "getsockname:dummysock: Socket operation on non-socket\n"},
      {"udp name", false, false, true, "getsockname:udp: Socket operation on non-socket\n"},
  };
  for (const Case& c : cases) {
    env.fail_connect = c.connect;
    env.fail_probe_name = c.probe_name;
    env.fail_name_of = c.udp_name ? ctx->udp_sock : -2;
    ArqAddr addr{};
    uint16_t t = 99, u = 99;
    {
      cv::test::CapturedStderr err;
      EXPECT_EQ(arq_get_localaddr(ctx, &addr, &t, &u), &u) << c.what;
      EXPECT_EQ(err.Text(), c.line) << c.what;
    }
    EXPECT_EQ(std::memcmp(&addr, &first, sizeof addr), 0) << c.what;
    EXPECT_EQ(t, tcp) << c.what;
    EXPECT_EQ(u, udp) << c.what;

    // Event 8 after a failed probe carries an all-zero record.
    events.codes.clear();
    events.infos.clear();
    ArqConnection conn;
    conn.id = 5;
    {
      cv::test::CapturedStderr err;
      arq_raise_event(ctx, &conn, ArqLocalAddr);
    }
    ASSERT_EQ(events.codes, std::vector<int>{ArqLocalAddr}) << c.what;
    ArqConnInfo zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&events.infos[0], &zero, sizeof zero), 0) << c.what;
  }
  EXPECT_TRUE(ReleasesPromptly(ctx));
}

TEST(ContextProbe, EventsCarryTheLocalAddressOrThePeer) {
  Events events;
  ArqContext* ctx = arq_context_create(2, FreePort(), nullptr, Events::Record, &events, nullptr,
                                       LoopbackSettings());
  ASSERT_NE(ctx, nullptr);
  uint16_t udp_port = BoundPort(ctx->udp_sock);
  // The UDP service thread's own event 8 came before arq_create returned.
  ASSERT_EQ(events.codes, std::vector<int>{ArqLocalAddr});
  events.codes.clear();
  events.infos.clear();

  ArqConnection kcp;
  kcp.id = 0xFFFFFFFE;
  kcp.peer.family = ARQ_FAMILY_IPV6;
  kcp.peer.address.ipv4 = 0xC0A80102;
  kcp.port = 6000;
  ArqConnection stream;
  stream.id = 12;
  stream.is_stream = 1;
  stream.peer.family = ARQ_FAMILY_IPV6;
  stream.peer.address.ipv4 = 0x0A0B0C0D;
  stream.port = 7000;

  arq_raise_event(ctx, &kcp, ArqLocalAddr);
  arq_raise_event(ctx, &stream, ArqLocalAddr);
  arq_raise_event(ctx, &kcp, ArqConnTimeOut);
  arq_raise_event(ctx, &stream, ArqConnSuccss);
  ASSERT_EQ(events.codes, (std::vector<int>{8, 8, 9, 1}));

  const ArqConnInfo& local_kcp = events.infos[0];
  EXPECT_EQ(local_kcp.id, 0xFFFFFFFEu);
  EXPECT_EQ(local_kcp.kind, ARQ_KIND_KCP);
  EXPECT_EQ(local_kcp.addr.family, ARQ_FAMILY_IPV4);
  EXPECT_EQ(local_kcp.addr.address.ipv4, kLoopback);
  EXPECT_EQ(local_kcp.port, udp_port);
  const ArqConnInfo& local_stream = events.infos[1];
  EXPECT_EQ(local_stream.kind, ARQ_KIND_STREAM);
  EXPECT_EQ(local_stream.port, ctx->tcp_port);

  const ArqConnInfo& peer_kcp = events.infos[2];
  EXPECT_EQ(peer_kcp.id, 0xFFFFFFFEu);
  EXPECT_EQ(peer_kcp.kind, ARQ_KIND_KCP);
  EXPECT_EQ(peer_kcp.addr.family, ARQ_FAMILY_IPV4) << "family set to 4 for events";
  EXPECT_EQ(peer_kcp.addr.address.ipv4, 0xC0A80102u);
  EXPECT_EQ(peer_kcp.port, 6000);
  EXPECT_EQ(events.infos[3].kind, ARQ_KIND_STREAM);
  EXPECT_EQ(events.infos[3].port, 7000);
  EXPECT_TRUE(ReleasesPromptly(ctx));
}

TEST(PlatformThreads, RealtimeRequestStartsAThreadEvenWhenRefused) {
  std::atomic<bool> ran{false};
  fennet::plat::ThreadHandle handle;
  fennet::plat::ThreadOptions options;
  options.realtime = true;
  ASSERT_EQ(fennet::plat::StartThread(
                &handle,
                [](void* arg) -> void* {
                  static_cast<std::atomic<bool>*>(arg)->store(true);
                  return nullptr;
                },
                &ran, options),
            0);
  fennet::plat::JoinThread(&handle);
  EXPECT_TRUE(ran.load());
}

}  // namespace
