// Contexts over real sockets on loopback: creation in every mode, release, the shared
// UDP socket, the local-address probe and its events. The probe address is 127.0.0.1,
// so nothing leaves the machine. Built for Linux and Windows; context_linux_test.cc has
// the cases that need POSIX calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fennet.h"
#include "fennet/plat/env.h"
#include "fennet/plat/thread.h"
#include "fennet/src/connection.h"
#include "fennet/src/context.h"
#include "tests/fennet/context_helpers.h"
#include "tests/fennet/kcp_peer.h"
#include "tests/fennet/process_threads.h"
#include "tests/fennet/udp_socket.h"

namespace {

using fennet_test::ThreadCount;

// The first octet sits in the top byte: 0x7F is 127 and the low 0x01 is the final 1, giving
// 127.0.0.1.
constexpr uint32_t kLoopback = 0x7F000001;

// Asks the system which port the socket really has, so it also works after a bind to port 0. A
// failed query gives 0, which the tests treat as no port.
uint16_t BoundPort(int sock) {
  fennet::Ipv4Endpoint local;
  return fennet::Env::Default()->LocalEndpoint(sock, &local) == 0 ? local.port : 0;
}

// A port that is free for UDP and TCP right now.
uint16_t FreePort() {
  fennet::Env* env = fennet::Env::Default();
  // Binding UDP to port 0 lets the system pick a number, and the same number is then tried for TCP
  // while the UDP socket still holds it. A number taken for TCP is dropped and another one drawn;
  // after 50 draws the result is 0.
  for (int attempt = 0; attempt < 50; ++attempt) {
    int u = env->OpenUdp();
    env->Bind(u, fennet::Ipv4Endpoint{});
    uint16_t port = BoundPort(u);
    int t = env->OpenTcp(false);
    bool tcp_free = env->Bind(t, fennet::Ipv4Endpoint{0, port}) == 0;
    env->Close(t);
    env->Close(u);
    if (tcp_free) return port;
  }
  return 0;
}

using fennet_test::Events;
using fennet_test::ReleasesPromptly;
using kcp_test::LoopbackSettings;

// The variable is set while the fixture is built, so it is in place before a test body creates its
// first context. The ContextProbe test does without the fixture and passes its settings to
// arq_context_create instead.
class ContextTest : public ::testing::Test {
 protected:
  fennet_test::ScopedEnvVar probe_{"FENNET_PROBE_ADDR", "127.0.0.1"};
};

TEST_F(ContextTest, EveryModeStartsItsThreadsAndReleaseJoinsThemAll) {
  // A sanitizer may start a helper thread of its own with the first thread.
  std::thread([] {}).join();
  // A joined thread can stay listed by the system for a moment: counts are waited for.
  auto threads_become = [](int n) { return kcp_test::Eventually([n] { return ThreadCount() == n; }); };
  int before = ThreadCount();
  // The baseline counts as settled when two samples 20 ms apart agree. Starting last at -1 forces
  // at least one such pause, since a thread count is not negative.
  for (int last = -1; before != last;) {  // until the joined thread has gone from the list
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    last = before;
    before = ThreadCount();
  }
  for (int mode : {0, 1, 2, 3, 4, 5, 6, 7}) {
    uint16_t port = FreePort();
    ArqContext* ctx = arq_create(static_cast<uint8_t>(mode), port, nullptr, nullptr, nullptr);
    ASSERT_NE(ctx, nullptr) << mode;
    EXPECT_EQ(ctx->run_count.load(), 3) << "both service threads run, mode " << mode;
    // Modes 1 and 5 have 1 in their two low bits and get ten workers, so the process grows by 12
    // threads with the two service threads. The other six modes grow by 2.
    int workers = (mode & 3) == 1 ? 10 : 0;
    EXPECT_TRUE(threads_become(before + 2 + workers)) << mode << ": " << ThreadCount();
    EXPECT_EQ(ctx->poller != nullptr, (mode & ARQ_MODE_THREAD_PER_CONN) == 0) << mode;
    // A context without workers may have no vector at all, so a null pointer is read as a count of
    // 0.
    EXPECT_EQ(ctx->workers != nullptr ? ctx->workers->count : 0, workers) << mode;
    EXPECT_EQ(ctx->conn_timeout_ms.load(), 51000);
    // Both checks stop the test on failure: threads left over from one mode would spoil the counts
    // of the modes after it.
    ASSERT_TRUE(ReleasesPromptly(ctx)) << mode;
    ASSERT_TRUE(threads_become(before)) << mode << ": " << ThreadCount();
  }
}

TEST_F(ContextTest, PureClientBindsAnEphemeralPortAndReportsPortsAfterTheProbe) {
  // Mode 0 does not listen, so the 5000 passed here must end up neither in tcp_port nor on the UDP
  // socket.
  ArqContext* ctx = arq_create(0, 5000, nullptr, nullptr, nullptr);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->tcp_port, 0);
  // The field is still 0 although the socket already has a port, as the next lines show. Callers
  // get the bound port from arq_get_localaddr below.
  EXPECT_EQ(ctx->udp_port, 0);
  uint16_t bound = BoundPort(ctx->udp_sock);
  EXPECT_NE(bound, 0);
  EXPECT_NE(bound, 5000);

  ArqAddr addr;
  // The outputs start with values that cannot be mistaken for results: 0xAA bytes in the address
  // and 1 in both ports. The 0 expected in tcp therefore has to be written by the call.
  std::memset(&addr, 0xAA, sizeof addr);
  uint16_t tcp = 1, udp = 1;
  // The return value is the caller's own last pointer, which tells success from the null given for
  // a null context.
  EXPECT_EQ(arq_get_localaddr(ctx, &addr, &tcp, &udp), &udp);
  EXPECT_EQ(addr.family, ARQ_FAMILY_IPV4);
  EXPECT_EQ(addr.address.ipv4, kLoopback);
  EXPECT_EQ(tcp, 0);
  EXPECT_EQ(udp, bound);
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
    // One comparison covers both cases: with the ephemeral bit clear the bound port must equal the
    // requested one, and with the bit set it must differ.
    EXPECT_EQ(BoundPort(ctx->udp_sock) == port, !ephemeral) << mode;
    uint16_t udp = 0;
    // The address and TCP port outputs may be null when the caller wants just the UDP port.
    arq_get_localaddr(ctx, nullptr, nullptr, &udp);
    EXPECT_EQ(udp, BoundPort(ctx->udp_sock)) << mode;
    EXPECT_TRUE(ReleasesPromptly(ctx)) << mode;
  }
}

TEST_F(ContextTest, BusyUdpPortFailsTheCreateWithoutLeavingThreads) {
  // The holder keeps its port on all local addresses until the end of the test, so both creates
  // below meet a port in use.
  kcp_test::UdpSocket holder(0);
  uint16_t port = holder.port();
  ASSERT_NE(port, 0);
  int before = ThreadCount();
  EXPECT_EQ(arq_create(1, port, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(arq_create(2, port, nullptr, nullptr, nullptr), nullptr);
  // The count is waited for because a joined thread may stay listed for a moment. Coming back to
  // the earlier number shows that the failed creates left no service thread or worker running.
  EXPECT_TRUE(kcp_test::Eventually([before] { return ThreadCount() == before; })) << ThreadCount();
}

TEST_F(ContextTest, ReceiveSizeIsFixedPerContextAtCreation) {
  // The size is process-wide, as the setter takes no context. A context copies it when created, so
  // ctx keeps 4096 while the later changes apply to contexts created after them.
  ASSERT_EQ(arq_set_recvbuf_size(4096), 4096);
  ArqContext* ctx = arq_create(1, FreePort(), nullptr, nullptr, nullptr);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(arq_set_recvbuf_size(1 << 22), 1 << 22);
  // The setter hands back the 0 it was given, so its return value does not tell whether the size
  // was taken. The context created below shows that 1 << 22 is still in force.
  EXPECT_EQ(arq_set_recvbuf_size(0), 0);
  EXPECT_EQ(ctx->kcp_buf_len, 4096);
  // Mode 1 was chosen because it has workers: their buffers must follow the size of their context,
  // not the process-wide value that has changed since.
  for (int32_t i = 0; i < ctx->workers->count; ++i) {
    EXPECT_EQ(static_cast<ArqWorker*>(ptrvec_at(ctx->workers, i))->buffer_len, 4096);
  }
  ArqContext* later = arq_create(0, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->kcp_buf_len, 1 << 22) << "a size of 0 was ignored";
  EXPECT_TRUE(ReleasesPromptly(later));
  EXPECT_TRUE(ReleasesPromptly(ctx));
  // Puts a moderate size back, so tests that run later in this process do not inherit 4 MiB
  // buffers.
  arq_set_recvbuf_size(1048576);
}

TEST_F(ContextTest, SettersStoreAndReturnTheContext) {
  ArqContext* ctx = arq_create(0, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(ctx, nullptr);
  // A plain int will do as the logger, because the test compares nothing but the stored pointer.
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
  // Two ids belong to the library and 42 was not opened. Sends answer -2 to all three, while
  // delete and the socket query answer -1.
  for (uint32_t id : {ARQ_ID_LISTENER, ARQ_ID_UDP, 42u}) {
    EXPECT_EQ(arq_del_conn(ctx, id), -1) << id;
    EXPECT_EQ(arq_send(ctx, id, data, 8), -2) << id;
    EXPECT_EQ(arq_send_priority(ctx, id, data, 8), -2) << id;
    // 42 is an ordinary id, so adding it would start a real attempt to connect instead of being
    // refused.
    if (id != 42u) {
      EXPECT_EQ(arq_add_conn(ctx, id, addr, 1, 0), -1) << id;
    }
    EXPECT_EQ(arq_get_sockfd(ctx, id), -1) << id;
  }
  // The same unknown id gave -2 with a length of 8, so -1 here shows that the length is checked
  // before the id is looked up.
  EXPECT_EQ(arq_send(ctx, 42, data, -1), -1);
  EXPECT_TRUE(ReleasesPromptly(ctx));
}

// A listening context holds both library records (arq_create returns once both service
// threads made theirs); neither is the caller's to remove.
TEST_F(ContextTest, LibraryIdsCannotBeDeletedInAListeningContext) {
  for (int mode : {ARQ_MODE_LISTEN, ARQ_MODE_LISTEN | ARQ_MODE_THREAD_PER_CONN}) {
    ArqContext* ctx = arq_create(static_cast<uint8_t>(mode), 0, nullptr, nullptr, nullptr);
    ASSERT_NE(ctx, nullptr);
    for (uint32_t id : {ARQ_ID_LISTENER, ARQ_ID_UDP}) {
      EXPECT_EQ(arq_del_conn(ctx, id), -1) << id;
      std::lock_guard<std::mutex> lock(ctx->mutex);
      EXPECT_NE(hashmap_find(ctx->conns, static_cast<int32_t>(id)), nullptr) << id;
    }
    EXPECT_TRUE(ReleasesPromptly(ctx));
  }
}

TEST_F(ContextTest, UdpSendTakesTheIpv4BytesWhateverTheFamily) {
  kcp_test::UdpSocket receiver(kLoopback);
  ArqContext* ctx = arq_create(0, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(ctx, nullptr);
  ArqAddr to{};
  to.family = ARQ_FAMILY_IPV6;
  to.address.ipv4 = kLoopback;
  to.address.ipv6[8] = 0x99;  // not read
  EXPECT_EQ(arq_udp_send(ctx, "raw datagram", 12, to, receiver.port()), 12);
  std::string got;
  uint16_t from_port = 0;
  ASSERT_TRUE(receiver.Receive(&got, nullptr, &from_port, 5000));
  EXPECT_EQ(got, "raw datagram");
  // The datagram leaves through the context's shared UDP socket, so a receiver can answer to the
  // port it sees.
  EXPECT_EQ(from_port, BoundPort(ctx->udp_sock));
  EXPECT_EQ(arq_udp_send(ctx, "x", -1, to, receiver.port()), -1);
  EXPECT_TRUE(ReleasesPromptly(ctx));
}

TEST_F(ContextTest, CreateV2DeliversEventsToItsCallbacks) {
  Events events;
  ArqContext* ctx = arq_create_v2(0, 0, nullptr, Events::Record, &events, 4096);
  ASSERT_NE(ctx, nullptr);
  // The record is built by hand and not entered in the context's table. arq_raise_event works from
  // the record it is given, so no peer or handshake is needed.
  ArqConnection conn;
  conn.id = 77;
  conn.peer.address.ipv4 = 0x0A000001;
  conn.port = 4321;
  arq_raise_event(ctx, &conn, ArqConnRemoteClose);
  ASSERT_EQ(events.codes, std::vector<int>{ArqConnRemoteClose});
  EXPECT_EQ(events.infos[0].id, 77u);
  // The context holds a pointer to events, so it has to be released before that object goes out of
  // scope.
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
  // Dropping the event raised at creation makes the indexes below match the order of the four
  // calls.
  events.codes.clear();
  events.infos.clear();

  ArqConnection kcp;
  // The id has its top bit set and must reach the callback unchanged as an unsigned number.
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

  // Event 8 describes the local end: the probed address with the shared UDP port for a KCP record
  // or the TCP port for a stream. The other two events describe the peer, so the same records give
  // 6000 and 7000 there.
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
  // The stream record's own port is 7000, so a match with tcp_port shows that the local port took
  // its place.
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
  // Systems often grant realtime scheduling to privileged processes only. The start must return 0
  // either way, so the test does not depend on the rights it runs with.
  options.realtime = true;
  ASSERT_EQ(fennet::plat::StartThread(
                &handle,
                [](void* arg) -> void* {
                  static_cast<std::atomic<bool>*>(arg)->store(true);
                  return nullptr;
                },
                &ran, options),
            0);
  // The join has to come before the check and before the end of the test: the thread writes to
  // ran, which lives on this stack.
  fennet::plat::JoinThread(&handle);
  EXPECT_TRUE(ran.load());
}

}  // namespace
