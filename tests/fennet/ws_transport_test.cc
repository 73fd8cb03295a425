// The "ws" transport against a websocket server made of the library's own server
// pieces, over loopback.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "fennet/plat/stream_socket.h"
#include "fennet/src/context.h"
#include "fennet/src/settings.h"
#include "fennet/src/sock_io.h"
#include "fennet/src/ws_format.h"
#include "fennet/src/ws_transport.h"
#include "fennet/src/ws_upgrade.h"
#include "tests/fennet/process_threads.h"
#include "tests/fennet/tcp_pair.h"

namespace {

using fennet_test::TcpListener;

constexpr uint32_t kLoopback = 0x7F000001;

ArqAddr Loopback() {
  ArqAddr a{};
  a.family = ARQ_FAMILY_IPV4;
  a.address.ipv4 = kLoopback;
  return a;
}

// Builds an unmasked frame, as a server sends it. ws_frame_header supplies the length bytes, then
// the first byte is replaced so the caller picks the type: 0x82 for a final binary frame, 0x89 for
// a ping, 0x88 for a close. Ten bytes hold the longest unmasked header, 2 plus an 8-byte length.
std::string Frame(uint8_t first, const std::string& payload) {
  uint8_t h[10];
  int n = 0;
  ws_frame_header(h, &n, payload.size(), 0);
  h[0] = first;
  return std::string(reinterpret_cast<char*>(h), static_cast<size_t>(n)) + payload;
}

// Accepts one client, answers its upgrade with the 101 reply followed by first in the
// same send, and records the request.
struct Server {
  // The thread writes peer and request without a lock, so a test may read them only after Ready()
  // has joined it. If the head cannot be read, the thread ends with request empty and the
  // destructor still closes peer.
  explicit Server(std::string first_bytes) : first(std::move(first_bytes)) {
    thread = std::thread([this] {
      peer = listener.Accept();
      char buf[2048];
      int head_len = 0, received = 0;
      if (http_read_head(peer, buf, sizeof buf, &head_len, &received) != 0) return;
      request.assign(buf, static_cast<size_t>(head_len));
      WsHandshake hs;
      if (ws_parse_upgrade(buf, static_cast<size_t>(head_len), &hs) == kWsStateAccepted) {
        char reply[512];
        int len = 0;
        ws_build_accept_reply(&hs, reply, sizeof reply, &len);
        // With a single send the frames may arrive together with the 101 head, so the client must
        // keep whatever it reads past the head for ws_recv.
        std::string out = std::string(reply, static_cast<size_t>(len)) + first;
        fennet_test::SendAll(peer, out);
      }
      ws_handshake_free(&hs);
    });
  }
  ~Server() {
    if (thread.joinable()) thread.join();
    if (peer >= 0) fennet::plat::CloseStream(peer);
  }
  void Ready() { thread.join(); }
  TcpListener listener;
  std::string first;
  std::string request;
  int peer = -1;
  std::thread thread;
};

// A test that calls ws_close itself gets a second call from this destructor, so closing twice must
// be harmless.
struct Client {
  Client() {
    conn.peer = Loopback();
    conn.id = 77;
    conn.is_stream = 1;
    conn.ops = &kArqWsOps;
    EXPECT_EQ(ws_create(&conn), 0);
  }
  ~Client() { ws_close(&conn); }
  ArqConnection conn;
};

TEST(WsTransport, QueryUpgradeThenFramesBothWays) {
  std::string header(8, '\0');
  // The third frame holds this 8-byte header and "abc", 11 bytes in all, which the reads below
  // take as 8 and then 3.
  ws_format::PutMessageHeader(reinterpret_cast<uint8_t*>(header.data()), 3);
  Server server(Frame(0x82, "first") + Frame(0x89, "p") + Frame(0x82, header + "abc"));
  Client c;
  ASSERT_EQ(ws_connect_query(&c.conn, Loopback(), server.listener.port, 0, nullptr), 0);
  server.Ready();
  EXPECT_EQ(server.request.substr(0, server.request.find("\r\n")),
            "GET /index.html?key=77&version=2&timeout=10&TEST=true HTTP/1.1");
  EXPECT_NE(server.request.find("\r\nHost: 127.0.0.1:" + std::to_string(server.listener.port) + "\r\n"),
            std::string::npos);

  c.conn.ws_framing = 1;
  char buf[64];
  EXPECT_EQ(ws_readable(&c.conn), 0);
  // Length 0 with a capacity asks for one whole message; a length with capacity 0 asks for exactly
  // that many bytes.
  ASSERT_EQ(ws_recv(&c.conn, buf, 0, sizeof buf, 0, 0), 5);
  EXPECT_EQ(std::string(buf, 5), "first");
  ASSERT_EQ(ws_recv(&c.conn, buf, 8, 0, 0, 1), 8);
  EXPECT_EQ(std::string(buf, 8), header);
  ASSERT_EQ(ws_recv(&c.conn, buf, 3, 0, 0, 0), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_EQ(ws_recv(&c.conn, buf, 8, 0, 0, 1), ARQ_ERR_SOCK_WOULDBLOCK);
  EXPECT_EQ(ws_readable(&c.conn), -2);

  EXPECT_EQ(ws_send(&c.conn, "hello", 5, 0), 5);
  EXPECT_EQ(ws_send(&c.conn, "", 0, 0), 0);
  EXPECT_EQ(ws_send(&c.conn, "x", -1, 0), -1);
  // Twelve bytes in sending order: the 3-byte pong, written while ws_recv passed over the ping,
  // then 2 + 5 for "hello" and 2 for the empty message. The explicit length keeps the zero byte,
  // which would otherwise end the string.
  EXPECT_EQ(fennet_test::RecvUpTo(server.peer, 3 + 7 + 2), "\x8a\x01p" + Frame(0x82, "hello") + std::string("\x82\x00", 2));

  // 200 bytes cannot fit the 64-byte buf, so the whole-message read reports an error instead of a
  // part.
  std::string big = Frame(0x82, std::string(200, 'z'));
  fennet_test::SendAll(server.peer, big);
  EXPECT_EQ(ws_recv(&c.conn, buf, 0, sizeof buf, 0, 0), ws_format::kErrFrameTooLarge);
}

TEST(WsTransport, PlainUpgradeAndTheCloseFrame) {
  // The payload is status 1000 in big-endian order, 3 * 256 + 232, a normal closure.
  Server server(Frame(0x88, "\x03\xe8"));
  Client c;
  ASSERT_EQ(ws_connect(&c.conn, Loopback(), server.listener.port), 0);
  server.Ready();
  EXPECT_EQ(server.request.substr(0, server.request.find("\r\n")), "GET /index.html HTTP/1.1");
  EXPECT_NE(server.request.find("\r\nclientid: 77\r\n\r\n"), std::string::npos);
  c.conn.ws_framing = 1;
  char buf[16];
  EXPECT_EQ(ws_recv(&c.conn, buf, 0, sizeof buf, 0, 0), ws_format::kErrPeerClosing);
}

TEST(WsTransport, RelayHostAndClientKeyFromTheSettings) {
  ArqContext ctx;
  {
    fennet_test::ScopedEnvVar host("FENNET_WS_HOST", "relay.example:8443");
    // A line break in the key would end its header line and start another in the request, so this
    // value must not reach the settings.
    fennet_test::ScopedEnvVar key("FENNET_WS_CLIENT_KEY", "bad\r\nInjected: 1");
    ctx.settings = arq_settings_from_environment();
  }
  EXPECT_STREQ(ctx.settings.ws_relay_host, "relay.example:8443");
  EXPECT_STREQ(ctx.settings.ws_client_key, "Tq9Lm2XcV8sNw4ZyHd6KjA==");
  std::snprintf(ctx.settings.ws_client_key, sizeof ctx.settings.ws_client_key, "dGhlIHNhbXBsZSBub25jZQ==");

  Server server("");
  Client c;
  c.conn.ctx = &ctx;
  ASSERT_EQ(ws_connect(&c.conn, Loopback(), server.listener.port), 0);
  server.Ready();
  EXPECT_NE(server.request.find("\r\nHost: relay.example:8443\r\n"), std::string::npos);
  EXPECT_NE(server.request.find("\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"), std::string::npos);
  EXPECT_STREQ(arq_default_settings().ws_relay_host, "");
}

TEST(WsTransport, NoSocketAndRefusedConnect) {
  // The listener's scope ends before the connect, which leaves a port number that nobody listens
  // on.
  uint16_t closed_port;
  {
    TcpListener l;
    closed_port = l.port;
  }
  Client c;
  EXPECT_EQ(ws_connect(&c.conn, Loopback(), closed_port), -2);
  // Tells the two failures apart: -2 above is a refused connect on a live socket, -1 below means
  // there is no socket left.
  ws_close(&c.conn);
  EXPECT_EQ(c.conn.sock, fennet::kNoSocket);
  EXPECT_EQ(ws_connect(&c.conn, Loopback(), closed_port), -1);
  EXPECT_EQ(ws_send(&c.conn, "x", 1, 0), ARQ_ERR_SOCK_NONE);
  char buf[4];
  EXPECT_EQ(ws_recv(&c.conn, buf, 4, 0, 0, 0), ARQ_ERR_SOCK_NONE);
  EXPECT_EQ(ws_readable(&c.conn), -1);
  EXPECT_EQ(ws_readable(nullptr), -1);
  // an extra query text with a blank is never sent
  Client d;
  Server server("");
  EXPECT_EQ(ws_connect_query(&d.conn, Loopback(), server.listener.port, 5, "a b"), -1);
  // server is destroyed before d and joins its thread, so the client's socket is closed here
  // first.
  ws_close(&d.conn);
}

}  // namespace
