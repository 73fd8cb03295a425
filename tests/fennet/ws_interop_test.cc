// The ws transport against a websocket server nobody here wrote (the npm package "ws",
// installed by scripts/install-deps), over loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "fennet/src/sock_io.h"
#include "fennet/src/ws_format.h"
#include "fennet/src/ws_server_request.h"
#include "fennet/src/ws_socket_io.h"
#include "fennet/src/ws_upgrade.h"
#include "fennet/src/ws_transport.h"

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

// Our server pieces behind a plain accepting socket, with the ws client: its upgrade
// is accepted, every message arrives whole (fragments joined, text as data), its ping
// is answered, and a frame beyond the buffer ends the connection.
TEST(WsInterop, ClientMessagesArriveWholeAndAnOversizeFrameEndsTheConnection) {
  int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(l, 1), 0);
  ASSERT_EQ(getsockname(l, reinterpret_cast<sockaddr*>(&sa), &len), 0);
  sock_set_rcvtimeo(l, 10);
  NodeScript node("ws_client.js " + std::to_string(ntohs(sa.sin_port)));
  ASSERT_NE(node.pipe, nullptr) << "the ws package is missing: run scripts/install-deps";
  int s = accept(l, nullptr, nullptr);
  close(l);
  ASSERT_GE(s, 0);
  sock_set_rcvtimeo(s, 10);
  sock_set_sndtimeo(s, 10);

  char head[5120];
  int head_len = 0, received = 0;
  ASSERT_EQ(http_read_head(s, head, sizeof head, &head_len, &received), 0);
  ASSERT_EQ(fennet::ScanRequestBytes(head, static_cast<size_t>(head_len)).kind, fennet::RequestKind::kUpgrade);
  uint32_t id = 0;
  int framing = 0;
  ASSERT_EQ(fennet::ReadQueryIdentity(head, static_cast<size_t>(head_len), &id, &framing), 0);
  EXPECT_EQ(id, 5u);
  EXPECT_EQ(framing, 2);
  WsHandshake hs;
  ASSERT_EQ(ws_parse_upgrade(head, static_cast<size_t>(head_len), &hs), kWsStateAccepted);
  char reply[512];
  int reply_len = 0;
  ASSERT_EQ(ws_build_accept_reply(&hs, reply, sizeof reply, &reply_len), 0);
  ws_handshake_free(&hs);
  ASSERT_EQ(sock_send_all(s, reply, reply_len), 0);

  std::mutex send_mutex;
  fennet::WsSocketIo io(s, &send_mutex);
  io.Keep(head + head_len, static_cast<size_t>(received - head_len));
  fennet::WsFrameReader reader(&io, 1 << 20);
  std::vector<char> buf(1 << 20);
  std::vector<int> lengths;
  int n;
  while ((n = reader.ReadMessage(buf.data(), buf.size(), false)) >= 0) {
    lengths.push_back(n);
    std::string echo = std::to_string(n);
    ASSERT_EQ(io.SendFrame(ws_format::kOpText, echo.data(), echo.size()), 0);
    if (n == 9) {
      EXPECT_EQ(std::string(buf.data(), 9), "fragments");
    }
  }
  EXPECT_EQ(n, ws_format::kErrFrameTooLarge);
  EXPECT_EQ(lengths, (std::vector<int>{0, 1, 125, 126, 65535, 65536, 1 << 20, 10, 9}));
  // Closing with unread bytes resets the connection, which may drop what the client has
  // not read yet: close once it has shown the last answer.
  std::vector<std::string> lines;
  for (std::string line; (line = node.Line()) != "" && line != "echo 9";) lines.push_back(line);
  shutdown(s, SHUT_RDWR);
  close(s);
  for (std::string line; !(line = node.Line()).empty();) lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("close ", 0), 0u) << lines.back();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "pong pi"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "echo 1048576"), lines.end());
}

}  // namespace
