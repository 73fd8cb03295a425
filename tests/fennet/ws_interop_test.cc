// Fennet against a websocket implementation nobody here wrote (the npm package "ws",
// installed by scripts/install-deps), over loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fennet/src/ws_format.h"
#include "fennet/src/ws_transport.h"
#include "fennet/plat/stream_socket.h"
#include "fennet/src/context.h"
#include "tests/fennet/kcp_peer.h"

namespace {

// A node script on a pipe; lines are read as it prints them.
struct NodeScript {
  explicit NodeScript(const std::string& script_and_args) {
    std::string dir = FENNET_INTEROP_DIR;
    if (!std::filesystem::exists(dir + "/node_modules/ws")) return;
    pipe = popen(("cd '" + dir + "' && exec node " + script_and_args).c_str(), "r");
  }
  ~NodeScript() {
    if (pipe) pclose(pipe);
  }
  std::string Line() {
    char buf[512];
    if (!pipe || !fgets(buf, sizeof buf, pipe)) return "";
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  FILE* pipe = nullptr;
};

TEST(WsInterop, PushedMessagesArriveWholeAndOurUnmaskedFrameEndsTheConnection) {
  NodeScript node("ws_server.js");
  ASSERT_NE(node.pipe, nullptr) << "the ws package is missing: run scripts/install-deps";
  std::string port_line = node.Line();
  ASSERT_EQ(port_line.rfind("port ", 0), 0u) << port_line;
  uint16_t port = static_cast<uint16_t>(std::stoi(port_line.substr(5)));

  ArqConnection conn;
  conn.peer.family = ARQ_FAMILY_IPV4;
  conn.peer.address.ipv4 = INADDR_LOOPBACK;
  conn.id = 12;
  conn.is_stream = 1;
  conn.ops = &kArqWsOps;
  ASSERT_EQ(ws_create(&conn), 0);
  ASSERT_EQ(ws_connect_query(&conn, conn.peer, port, 0, nullptr), 0);
  EXPECT_EQ(node.Line(), "url /index.html?key=12&version=2&timeout=10&TEST=true");
  EXPECT_EQ(node.Line(), "host 127.0.0.1:" + std::to_string(port));

  conn.ws_framing = 1;
  std::vector<char> buf(1 << 20);
  for (int n : {0, 1, 125, 126, 65535, 65536, 1 << 20}) {
    ASSERT_EQ(ws_recv(&conn, buf.data(), 0, static_cast<int>(buf.size()), 0, 0), n);
    EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(n)), std::string(static_cast<size_t>(n), static_cast<char>(n % 251)));
  }
  // the ping is answered on the way and the next message follows
  ASSERT_EQ(ws_recv(&conn, buf.data(), 0, static_cast<int>(buf.size()), 0, 0), 10);
  EXPECT_EQ(std::string(buf.data(), 10), "after ping");

  // A client's frames are not masked here, which the server takes as a protocol error:
  // it answers with a close frame carrying 1002 and drops the connection.
  EXPECT_EQ(ws_send(&conn, "hello", 5, 0), 5);
  std::string close_frame;
  char part[64];
  ssize_t n;
  while (close_frame.size() < 4 && (n = recv(conn.sock, part, sizeof part, 0)) > 0) close_frame.append(part, static_cast<size_t>(n));
  ASSERT_GE(close_frame.size(), 4u);
  EXPECT_EQ(static_cast<uint8_t>(close_frame[0]), 0x88);
  EXPECT_EQ((static_cast<uint8_t>(close_frame[2]) << 8) | static_cast<uint8_t>(close_frame[3]), 1002);
  ws_close(&conn);
  std::string line = node.Line();
  EXPECT_EQ(line.rfind("error ", 0), 0u) << line;
}

// The ws client against the listener of a context, in both service modes: its upgrade
// is accepted, every message arrives whole (fragments joined, text as data) and is
// answered, its ping is answered, and a frame beyond the buffer ends the connection
// with event 2, as does its close, which is answered with the client's status code.
TEST(WsInterop, ClientMessagesReachTheListenerWholeAndAnOversizeFrameOrACloseEndsTheConnection) {
  struct Case {
    uint8_t mode;
    const char* ending;
    const char* last_line;  // nullptr: any close code
  };
  const Case cases[] = {
      {ARQ_MODE_LISTEN, "oversize", nullptr},
      {ARQ_MODE_LISTEN | ARQ_MODE_THREAD_PER_CONN, "oversize", nullptr},
      {ARQ_MODE_LISTEN, "close", "close 4000"},
      {ARQ_MODE_LISTEN | ARQ_MODE_THREAD_PER_CONN, "close", "close 4000"},
  };
  for (const Case& c : cases) {
    uint8_t mode = c.mode;
    // Each message is answered with its length from the receive callback.
    kcp_test::KcpPeer server(mode, kcp_test::LoopbackSettings(), nullptr, 0,
                             [](kcp_test::KcpPeer& peer, const kcp_test::Message& m) {
                               std::string echo = std::to_string(m.data.size());
                               arq_send(peer.ctx(), m.info.id, echo.data(), static_cast<int>(echo.size()));
                             });
    int port = fennet::plat::LocalStreamPort(server.ctx()->listen_sock.load());
    ASSERT_GT(port, 0);
    NodeScript node("ws_client.js " + std::to_string(port) + " " + c.ending);
    ASSERT_NE(node.pipe, nullptr) << "the ws package is missing: run scripts/install-deps";
    std::vector<std::string> lines;
    for (std::string line; !(line = node.Line()).empty();) lines.push_back(line);

    ASSERT_TRUE(server.WaitForEvent(ArqConnClose, 5)) << int(mode);
    EXPECT_EQ(server.CountEvents(ArqConnSuccss, 5), 1);
    std::vector<size_t> lengths;
    for (const kcp_test::Message& m : server.MessagesOf(5)) lengths.push_back(m.data.size());
    EXPECT_EQ(lengths, (std::vector<size_t>{0, 1, 125, 126, 65535, 65536, 1 << 20, 10, 9})) << int(mode);
    auto messages = server.MessagesOf(5);
    ASSERT_EQ(messages.size(), 9u);
    EXPECT_EQ(messages[7].data, "text frame");
    EXPECT_EQ(messages[8].data, "fragments");
    EXPECT_EQ(messages[6].data, std::string(1 << 20, static_cast<char>((1 << 20) % 251)));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("close ", 0), 0u) << lines.back();
    if (c.last_line != nullptr) {
      EXPECT_EQ(lines.back(), c.last_line) << int(mode);
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), "pong pi"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "echo 1048576"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "echo 9"), lines.end());
  }
}

}  // namespace
