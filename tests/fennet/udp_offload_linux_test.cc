// Batches through the kernel whole (segmented sends, coalesced receives) put on the wire
// exactly the datagrams that plain sends would, and hand the reader exactly the datagrams
// that plain reads would; where the kernel refuses a segmented send, the same datagrams
// still leave one by one.
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fennet/plat/env.h"
#include "fennet/src/kcp.h"
#include "fennet/src/kcp_transport.h"
#include "tests/support/captured_stderr.h"

namespace {

using fennet::Env;
using fennet::Ipv4Endpoint;

constexpr uint32_t kLoopback = 0x7F000001;

struct Socket {
  explicit Socket(bool offload) {
    int s = env->OpenUdp();
    if (s < 0) return;
    sock = s;
    env->SetBufferSizes(sock, 4 << 20);
    if (offload) offloaded = env->EnableUdpOffload(sock) == 0;
    if (env->Bind(sock, Ipv4Endpoint{kLoopback, 0}) != 0 || env->LocalEndpoint(sock, &at) != 0) at = {};
    env->SetNonBlocking(sock);
  }
  ~Socket() {
    if (sock != fennet::kNoSocket) env->Close(sock);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Reads with 64 slots, as the UDP service does, until want datagrams came or 10 s passed.
  std::vector<std::string> Read(size_t want, std::vector<Ipv4Endpoint>* senders = nullptr) {
    std::vector<std::string> got;
    std::vector<char> bytes(64 * 1400);
    fennet::RecvSlot slots[64];
    while (got.size() < want) {
      fennet::WaitItem item{sock, fennet::kWaitRead, 0};
      if (env->Wait(&item, 1, 10000) <= 0) break;
      for (int i = 0; i < 64; ++i) slots[i] = fennet::RecvSlot{bytes.data() + i * 1400, 1400, -1, true, {}};
      int n = env->RecvBatch(sock, slots, 64);
      for (int i = 0; i < n; ++i) {
        got.emplace_back(slots[i].buf, static_cast<size_t>(slots[i].len));
        if (senders != nullptr) senders->push_back(slots[i].from);
      }
    }
    return got;
  }

  Env* env = Env::Default();
  fennet::Socket sock = fennet::kNoSocket;
  Ipv4Endpoint at{};
  bool offloaded = false;
};

// What an engine with the connection's settings sends for a few messages: full segments,
// a shorter last one of each message, all to one peer.
std::vector<std::string> EngineOutput() {
  static std::vector<std::string> out;
  out.clear();
  KcpControlBlock* block = kcp_create(77, nullptr);
  block->output = [](const char* buf, int len, KcpControlBlock*, void*) {
    out.emplace_back(buf, static_cast<size_t>(len));
    return len;
  };
  kcp_set_wndsize(block, kKcpWindow, kKcpWindow);
  kcp_set_nodelay(block, 1, 10, 2, 1);
  kcp_set_mtu(block, kKcpMtu);
  std::string message(8000, 'm');
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>(i * 7);
  kcp_send(block, message.data(), static_cast<int>(message.size()), 0);
  kcp_send(block, "short", 5, 0);
  kcp_send(block, message.data(), 3000, 0);
  kcp_update(block, 1000);
  kcp_release(block);
  return out;
}

void SendAll(Socket& from, const Socket& to, const std::vector<std::string>& datagrams) {
  std::vector<fennet::SendItem> items;
  for (const std::string& d : datagrams) items.push_back(fennet::SendItem{d.data(), d.size(), to.at});
  ASSERT_EQ(from.env->SendBatch(from.sock, items.data(), static_cast<int>(items.size())),
            static_cast<int>(items.size()));
}

struct Route {
  const char* name;
  bool sender_offload, receiver_offload;
};

class UdpOffloadTest : public ::testing::TestWithParam<Route> {};

TEST_P(UdpOffloadTest, TheReaderGetsTheEngineOutputDatagramForDatagram) {
  const std::vector<std::string> sent = EngineOutput();
  ASSERT_EQ(sent.size(), 26u);
  Socket a(GetParam().sender_offload), b(GetParam().receiver_offload);
  ASSERT_TRUE(a.at.port != 0 && b.at.port != 0);
  ASSERT_EQ(a.offloaded, GetParam().sender_offload);
  ASSERT_EQ(b.offloaded, GetParam().receiver_offload);
  SendAll(a, b, sent);
  std::vector<Ipv4Endpoint> senders;
  EXPECT_EQ(b.Read(sent.size(), &senders), sent);
  for (const Ipv4Endpoint& from : senders) EXPECT_EQ(from.port, a.at.port);
}

INSTANTIATE_TEST_SUITE_P(Routes, UdpOffloadTest,
                         ::testing::Values(Route{"SegmentedToPlain", true, false},
                                           Route{"PlainToCoalescing", false, true},
                                           Route{"SegmentedToCoalescing", true, true}),
                         [](const auto& route) { return std::string(route.param.name); });

// The route above proves nothing if the sender never segments: a receiver asking the
// kernel itself for coalesced buffers sees the engine's segment size on the first one.
TEST(UdpOffload, RunsOfOneSizeLeaveAsOneSegmentedSend) {
  const std::vector<std::string> sent = EngineOutput();
  Socket a(true), b(false);
  int one = 1;
  ASSERT_EQ(setsockopt(b.sock, SOL_UDP, UDP_GRO, &one, sizeof one), 0);
  SendAll(a, b, sent);
  std::vector<char> buf(65536);
  iovec iov{buf.data(), buf.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr h{};
  h.msg_iov = &iov;
  h.msg_iovlen = 1;
  h.msg_control = control;
  h.msg_controllen = sizeof control;
  fennet::WaitItem item{b.sock, fennet::kWaitRead, 0};
  ASSERT_GT(b.env->Wait(&item, 1, 10000), 0);
  ssize_t n = recvmsg(b.sock, &h, 0);
  int segment = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
    if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) std::memcpy(&segment, CMSG_DATA(c), sizeof segment);
  }
  EXPECT_EQ(segment, kKcpMtu);
  EXPECT_GT(n, kKcpMtu);
}

// Checksums off make the kernel refuse every segmented send (EINVAL), as a kernel or device
// without segmentation would: the datagrams leave one by one, and the log says so once.
TEST(UdpOffload, ARefusedSegmentedSendFallsBackAndSaysSoOnce) {
  const std::vector<std::string> sent = EngineOutput();
  Socket a(true), b(false);
  ASSERT_TRUE(a.offloaded);
  int one = 1;
  ASSERT_EQ(setsockopt(a.sock, SOL_SOCKET, SO_NO_CHECK, &one, sizeof one), 0);
  cv::test::CapturedStderr log;
  SendAll(a, b, sent);
  EXPECT_EQ(b.Read(sent.size()), sent);
  SendAll(a, b, sent);
  EXPECT_EQ(b.Read(sent.size()), sent);
  std::string text = log.Text();
  const std::string line = "UDP segmentation offload: Invalid argument; going without it\n";
  ASSERT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << text;
}

}  // namespace
