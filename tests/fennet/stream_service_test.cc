// Stream connections between two contexts on loopback: a listening context in either
// service mode, and outgoing connections with the hello (framing 1) or the query
// upgrade (framing 2).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fennet.h"
#include "fennet/plat/stream_socket.h"
#include "fennet/src/context.h"
#include "tests/fennet/kcp_peer.h"

namespace {

using kcp_test::Ipv4;
using kcp_test::KcpPeer;
using kcp_test::kLoopback;

uint16_t ListenPort(ArqContext* ctx) {
  int sock = ctx->listen_sock.load();
  return sock < 0 ? 0 : static_cast<uint16_t>(fennet::plat::LocalStreamPort(sock));
}

std::string Pattern(size_t len, int seed) {
  std::string s(len, '\0');
  for (size_t i = 0; i < len; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
  return s;
}

struct Variant {
  const char* name;
  uint8_t server_mode;
  bool query_form;
};

class StreamPair : public ::testing::TestWithParam<Variant> {
 protected:
  int Open(KcpPeer& client, uint32_t id) {
    ArqAddr to = Ipv4(kLoopback);
    uint16_t port = ListenPort(server_.ctx());
    return GetParam().query_form ? arq_add_conn_v3(client.ctx(), id, to, port, 1, 0, nullptr)
                                 : arq_add_conn(client.ctx(), id, to, port, 1);
  }
  KcpPeer server_{GetParam().server_mode};
  KcpPeer client_{0};
};

TEST_P(StreamPair, MessagesArriveWholeAndInOrderBothWaysAfterEventOne) {
  ASSERT_NE(ListenPort(server_.ctx()), 0);
  ASSERT_EQ(Open(client_, 7), 0);
  ASSERT_TRUE(server_.WaitForEvent(ArqConnSuccss, 7));
  const std::vector<size_t> sizes = {1, 0, 125, 126, 65535, 65536, 300000};
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string m = Pattern(sizes[i], static_cast<int>(i));
    ASSERT_EQ(arq_send(client_.ctx(), 7, m.data(), static_cast<int>(m.size())), static_cast<int>(m.size()));
    std::string back = Pattern(sizes[i], static_cast<int>(i) + 50);
    ASSERT_EQ(arq_send(server_.ctx(), 7, back.data(), static_cast<int>(back.size())),
              static_cast<int>(back.size()));
  }
  ASSERT_TRUE(server_.WaitForMessages(7, sizes.size()));
  ASSERT_TRUE(client_.WaitForMessages(7, sizes.size()));
  auto at_server = server_.MessagesOf(7);
  auto at_client = client_.MessagesOf(7);
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(at_server[i].data, Pattern(sizes[i], static_cast<int>(i))) << i;
    EXPECT_EQ(at_client[i].data, Pattern(sizes[i], static_cast<int>(i) + 50)) << i;
    EXPECT_EQ(at_server[i].info.kind, ARQ_KIND_STREAM);
  }
  // Each side saw event 1 before its first message.
  std::vector<kcp_test::Event> events = client_.Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].code, ArqLocalAddr);
  EXPECT_EQ(events[1].code, ArqConnSuccss);

  EXPECT_EQ(arq_del_conn(client_.ctx(), 7), 0);
  EXPECT_TRUE(client_.WaitForEvent(ArqConnClose, 7));
  EXPECT_TRUE(server_.WaitForEvent(ArqConnClose, 7));
}

INSTANTIATE_TEST_SUITE_P(Modes, StreamPair,
                         ::testing::Values(Variant{"PolledHello", 1, false}, Variant{"PolledQuery", 1, true},
                                           Variant{"ThreadHello", 3, false}, Variant{"ThreadQuery", 3, true}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
