// Websocket frames over loopback TCP: the ws transport sending framed messages to a
// reader made of the library's frame reader, beside a raw TCP pair moving the same
// bytes unframed (the physical limit). One connection; messages per second, MB/s, and
// 64-byte ping-pong round trips.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fennet/src/sock_io.h"
#include "fennet/src/ws_format.h"
#include "fennet/src/ws_reader.h"
#include "fennet/src/ws_socket_io.h"
#include "fennet/src/ws_transport.h"
#include "fennet/src/ws_upgrade.h"

namespace {

using Clock = std::chrono::steady_clock;

int Listen(uint16_t* port) {
  int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  bind(l, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  listen(l, 1);
  getsockname(l, reinterpret_cast<sockaddr*>(&sa), &len);
  *port = ntohs(sa.sin_port);
  return l;
}

// The server end of an upgrade: reads the request, sends the 101 reply.
void AcceptUpgrade(int s, fennet::WsSocketIo* io) {
  char head[5120];
  int head_len = 0, received = 0;
  http_read_head(s, head, sizeof head, &head_len, &received);
  WsHandshake hs;
  ws_parse_upgrade(head, static_cast<size_t>(head_len), &hs);
  char reply[512];
  int len = 0;
  ws_build_accept_reply(&hs, reply, sizeof reply, &len);
  ws_handshake_free(&hs);
  sock_send_all(s, reply, len);
  io->Keep(head + head_len, static_cast<size_t>(received - head_len));
}

struct WsLink {
  WsLink() {
    uint16_t port;
    int l = Listen(&port);
    std::thread acceptor([&] { server = accept(l, nullptr, nullptr); });
    client.peer.family = ARQ_FAMILY_IPV4;
    client.peer.address.ipv4 = INADDR_LOOPBACK;
    client.is_stream = 1;
    ws_create(&client);
    ws_connect(&client, client.peer, port);
    acceptor.join();
    close(l);
    sock_set_rcvtimeo(server, 10);
    sock_set_sndtimeo(server, 10);
    io = std::make_unique<fennet::WsSocketIo>(server, &server_mutex);
    AcceptUpgrade(server, io.get());
    reader = std::make_unique<fennet::WsFrameReader>(io.get(), 2 << 20);
    client.ws_framing = 1;
  }
  ~WsLink() {
    ws_close(&client);
    close(server);
  }
  ArqConnection client;
  int server = -1;
  std::mutex server_mutex;
  std::unique_ptr<fennet::WsSocketIo> io;
  std::unique_ptr<fennet::WsFrameReader> reader;
};

struct RawLink {
  RawLink() {
    uint16_t port;
    int l = Listen(&port);
    client = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    server = accept(l, nullptr, nullptr);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    close(l);
  }
  ~RawLink() {
    close(client);
    close(server);
  }
  int client = -1, server = -1;
};

int CountFor(size_t size) {
  size_t total = size >= 65536 ? (size_t{512} << 20) : (size_t{64} << 20);
  size_t n = total / size;
  return static_cast<int>(std::min<size_t>(n, 400000));
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double WsStream(size_t size, int count) {
  WsLink link;
  std::vector<char> out(size, 'x'), in(2 << 20);
  auto start = Clock::now();
  std::thread sender([&] {
    for (int i = 0; i < count; ++i) ws_send(&link.client, out.data(), static_cast<int>(size), 0);
  });
  for (int i = 0; i < count; ++i) link.reader->ReadMessage(in.data(), in.size(), false);
  auto end = Clock::now();
  sender.join();
  return Seconds(start, end);
}

double RawStream(size_t size, int count) {
  RawLink link;
  std::vector<char> out(size, 'x'), in(size);
  auto start = Clock::now();
  std::thread sender([&] {
    for (int i = 0; i < count; ++i) sock_send_all(link.client, out.data(), static_cast<int>(size));
  });
  for (int i = 0; i < count; ++i) sock_recv_exact(link.server, in.data(), static_cast<int>(size), false);
  auto end = Clock::now();
  sender.join();
  return Seconds(start, end);
}

// Round trips of 64 bytes: the server end echoes each message.
std::vector<double> WsPingPong(int rounds) {
  WsLink link;
  char msg[64] = {}, buf[128];
  std::thread echo([&] {
    for (int i = 0; i < rounds; ++i) {
      int n = link.reader->ReadMessage(buf, sizeof buf, false);
      link.io->SendFrame(ws_format::kOpBinary, buf, static_cast<size_t>(n));
    }
  });
  std::vector<double> us;
  for (int i = 0; i < rounds; ++i) {
    auto a = Clock::now();
    ws_send(&link.client, msg, sizeof msg, 0);
    ws_recv(&link.client, buf, 0, sizeof buf, 0, 0);
    us.push_back(Seconds(a, Clock::now()) * 1e6);
  }
  echo.join();
  return us;
}

std::vector<double> RawPingPong(int rounds) {
  RawLink link;
  char msg[64] = {}, buf[64];
  std::thread echo([&] {
    for (int i = 0; i < rounds; ++i) {
      sock_recv_exact(link.server, buf, 64, false);
      sock_send_all(link.server, buf, 64);
    }
  });
  std::vector<double> us;
  for (int i = 0; i < rounds; ++i) {
    auto a = Clock::now();
    sock_send_all(link.client, msg, 64);
    sock_recv_exact(link.client, buf, 64, false);
    us.push_back(Seconds(a, Clock::now()) * 1e6);
  }
  echo.join();
  return us;
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main() {
  std::printf("%-8s %14s %10s %14s %10s\n", "size", "ws msg/s", "ws MB/s", "raw msg/s", "raw MB/s");
  for (size_t size : {size_t{16}, size_t{1024}, size_t{65536}, size_t{1048576}}) {
    int count = CountFor(size);
    double ws = WsStream(size, count);
    double raw = RawStream(size, count);
    std::printf("%-8zu %14.0f %10.1f %14.0f %10.1f\n", size, count / ws, count * static_cast<double>(size) / ws / 1e6,
                count / raw, count * static_cast<double>(size) / raw / 1e6);
  }
  constexpr int kRounds = 20000;
  std::vector<double> ws = WsPingPong(kRounds), raw = RawPingPong(kRounds);
  std::printf("64-byte ping-pong (us): ws p50 %.1f p99 %.1f   raw p50 %.1f p99 %.1f\n", Percentile(ws, 0.5),
              Percentile(ws, 0.99), Percentile(raw, 0.5), Percentile(raw, 0.99));
  std::printf("(one connection; Fennet's own framing on both ends of the ws column: no node peer here)\n");
  return 0;
}
