// An outgoing stream connection over IPv6 to ::1, against a server written by hand: the
// upgrade, the hello and its accept in frames, then messages both ways, the ones that
// arrive carrying the connection's family and address.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "fennet.h"
#include "tests/fennet/kcp_peer.h"
#include "tests/fennet/raw_stream_client.h"

namespace {

using kcp_test::KcpPeer;

// Exactly n bytes from fd, or fewer when it closed.
std::string RecvExactly(int fd, size_t n) {
  std::string out;
  char buf[4096];
  while (out.size() < n) {
    ssize_t got = recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

std::string RecvHead(int fd) {
  std::string head;
  while (head.size() < 4096 && head.find("\r\n\r\n") == std::string::npos) {
    std::string b = RecvExactly(fd, 1);
    if (b.empty()) break;
    head += b;
  }
  return head;
}

bool SendAll(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

TEST(StreamIpv6, OutgoingConnectionToLoopbackSixCarriesMessagesBothWays) {
  int listener = socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in6 at{};
  at.sin6_family = AF_INET6;
  at.sin6_addr = in6addr_loopback;
  if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    close(listener);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof at;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len), 0);
  uint16_t port = ntohs(at.sin6_port);

  // The server side: the 101 reply, the hello frame, the accept frame, one message back.
  std::string head, hello, framed;
  std::thread server([&] {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    head = RecvHead(fd);
    SendAll(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
    hello = RecvExactly(fd, 2 + 20);
    SendAll(fd, stream_test::WsFrame(stream_test::AcceptToken()));
    // Our message: its 8-byte header and its payload, one frame each.
    framed = RecvExactly(fd, 2 + 8 + 2 + 5);
    SendAll(fd, stream_test::WsFrame(stream_test::Framed("back").substr(0, 8)) + stream_test::WsFrame("back"));
    RecvExactly(fd, 1);  // until the client closes
    close(fd);
  });

  KcpPeer client(0);
  ArqAddr to{};
  to.family = ARQ_FAMILY_IPV6;
  std::memcpy(to.address.ipv6, &in6addr_loopback, 16);
  int opened = arq_add_conn(client.ctx(), 12, to, port, 1);
  EXPECT_EQ(opened, 0);
  if (opened == 0) {
    EXPECT_EQ(arq_send(client.ctx(), 12, "hello", 5), 5);
    EXPECT_TRUE(client.WaitForMessages(12, 1));
  }
  arq_del_conn(client.ctx(), 12);
  server.join();
  close(listener);

  EXPECT_EQ(head.rfind("GET /index.html HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_EQ(hello, stream_test::WsFrame(stream_test::Hello(12)));
  EXPECT_EQ(framed, stream_test::WsFrame(stream_test::Framed("hello").substr(0, 8)) + stream_test::WsFrame("hello"));
  std::vector<kcp_test::Message> got = client.MessagesOf(12);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, "back");
  EXPECT_EQ(got[0].info.addr.family, ARQ_FAMILY_IPV6);
  EXPECT_EQ(std::memcmp(got[0].info.addr.address.ipv6, &in6addr_loopback, 16), 0);
  EXPECT_EQ(got[0].info.port, port);
}

}  // namespace
