// Fennet's KCP connections beside TCP (TCP_NODELAY), ENet on a reliable channel and raw
// UDP, all over loopback inside a network namespace this benchmark makes, with the same
// nftables packet loss for every peer: 64-byte ping-pong round trips (p50, p99) and
// goodput at 446 B, 16 KiB and 113730 B messages at 0%, 1% and 5% loss, then the
// resident memory over a long Fennet run. Raw UDP is measured twice: with datagrams of up
// to 1400 bytes, and with datagrams of Fennet's own 470 bytes, one send per datagram, which
// is the ceiling for any protocol that sends such datagrams one system call at a time.
// Fennet is measured with its own 64 KiB socket buffers, again with 4 MiB ones, and again
// with the kernel's batching (FENNET_UDP_OFFLOAD) off. Each row also gives the CPU time
// (user + system of the whole process, so of both ends) per megabyte moved.
// Needs root (for the namespace).
//   fennet_transport_bench [--seconds S] [--loss 0,1,5] [--peers fennet,tcp,enet,udp]
// (fennet is its three rows; fennet-kcp, fennet-4MiB or fennet-plain names one)
//                          [--memory-seconds S] [--long-memory]
// --seconds: each goodput run (default 1); --memory-seconds: the memory run (default 5;
// --long-memory makes it 60 and judges whether the resident memory stayed flat; with
// --peers none only the memory run is made).
#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fennet.h"
#include "fennet/src/context.h"
#include "fennet/src/kcp_transport.h"
#include "fennet/src/settings.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kLoopback = 0x7F000001;
// With 400 samples the p99 is the fourth largest, so a few slow round trips decide it.
constexpr int kPings = 400;
// FENNET_UDP_BUFFER_BYTES of the second Fennet row.
constexpr int kBigBuffers = 4 << 20;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct RoundTrips {
  double p50 = 0, p99 = 0;
};

// Takes its own copy to sort. For 400 samples p50 is the element at index 200 and p99 the one at
// 400 * 99 / 100 = 396. No samples give zeros.
RoundTrips Percentiles(std::vector<double> v) {
  RoundTrips r;
  if (v.empty()) return r;
  std::sort(v.begin(), v.end());
  r.p50 = v[v.size() / 2];
  r.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  return r;
}

// Resident size of this process in kB, from the VmRSS line; atol skips the blanks before the
// number. Returns -1 when the line is not found.
long RssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// Runs the command through the shell; true only for exit status 0. The child inherits the network
// namespace, so ip and nft act on the one main has entered.
bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// The namespace's UDP counters (/proc/net/snmp reads the reading process's namespace).
struct UdpCounters {
  long out = 0, rcvbuf_errors = 0, sndbuf_errors = 0;
};

// The file holds two lines that start with "Udp: ", first the names, then the values. The blank in
// the prefix keeps the UdpLite lines out. Both lines are then read word by word in step, so a
// counter is found by its name and not by a fixed column.
UdpCounters ReadUdpCounters() {
  std::ifstream snmp("/proc/net/snmp");
  std::string names, values, line;
  while (std::getline(snmp, line)) {
    if (line.rfind("Udp: ", 0) != 0) continue;
    if (names.empty()) names = line; else { values = line; break; }
  }
  UdpCounters c;
  std::istringstream n(names), v(values);
  std::string name, value;
  while (n >> name && v >> value) {
    if (name == "OutDatagrams") c.out = std::atol(value.c_str());
    if (name == "RcvbufErrors") c.rcvbuf_errors = std::atol(value.c_str());
    if (name == "SndbufErrors") c.sndbuf_errors = std::atol(value.c_str());
  }
  return c;
}

// Replaces the loss rule instead of adding to it: the table is deleted first, which fails
// harmlessly when there is none yet. For 5 percent the random numbers 0 to 4 out of 0 to 99 drop
// the packet. The rule sits on output to lo, so a ping and its echo each run the risk once.
void SetLoss(int percent) {
  Run("nft delete table inet fennet_bench 2>/dev/null");
  if (percent == 0) return;
  Run("nft add table inet fennet_bench && "
      "nft add chain inet fennet_bench out '{ type filter hook output priority 0; }' && "
      "nft add rule inet fennet_bench out oifname lo numgen random mod 100 '<' " +
      std::to_string(percent) + " drop");
}

// A one-shot signal from a callback thread to the measuring thread.
struct Signal {
  std::mutex m;
  std::condition_variable cv;
  // A running count and not a flag, so a waiter can tell a new event from one it has already seen.
  uint64_t count = 0;
  void Bump() {
    { std::lock_guard<std::mutex> l(m); ++count; }
    cv.notify_all();
  }
  // Returns at once when the count has already passed `seen`, so an event that comes before the
  // wait starts is not missed. False means that the limit ran out.
  bool WaitPast(uint64_t seen, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, limit, [&] { return count > seen; });
  }
};

// ---- Fennet KCP
struct FennetSide {
  Signal got;
  std::atomic<uint64_t> bytes{0};
  std::atomic<bool> echo{false};
  ArqContext* ctx = nullptr;
  // The library's receive callback; user is the FennetSide given at creation. The bytes are
  // counted before the signal, and an echo goes back on the connection the message came from.
  static int OnRecv(const char* data, int len, const ArqConnInfo* info, void* user) {
    auto* self = static_cast<FennetSide*>(user);
    self->bytes += static_cast<uint64_t>(len);
    if (self->echo) arq_send(self->ctx, info->id, data, len);
    self->got.Bump();
    return 0;
  }
};

struct FennetPair {
  FennetSide a, b;
  // udp_buffer_bytes 0: the library's own socket buffer size.
  explicit FennetPair(int udp_buffer_bytes = 0, bool offload = true) {
    ArqSettings s = arq_default_settings();
    s.probe_addr = kLoopback;
    if (udp_buffer_bytes > 0) s.udp_buffer_bytes = udp_buffer_bytes;
    s.udp_offload = offload;
    a.ctx = arq_context_create(0, 0, FennetSide::OnRecv, nullptr, &a, nullptr, s);
    b.ctx = arq_context_create(0, 0, FennetSide::OnRecv, nullptr, &b, nullptr, s);
    // The port b's socket got is read back from the socket, and a then adds that endpoint as
    // connection 1.
    fennet::Ipv4Endpoint local;
    b.ctx->env->LocalEndpoint(b.ctx->udp_sock, &local);
    ArqAddr addr{};
    addr.family = 4;
    addr.address.ipv4 = kLoopback;
    ok = arq_add_conn(a.ctx, 1, addr, local.port, 0) == 0;
  }
  // Released in the destructor body, while a and b still exist: the contexts hold their addresses
  // as callback data.
  ~FennetPair() {
    arq_release(a.ctx);
    arq_release(b.ctx);
  }
  // False when the connection could not be added; main then skips the measurement.
  bool ok = false;

  // One message is in flight at a time, so a sample is a full round trip without queueing behind
  // others. A reply missing for 5 seconds ends the run, and the percentiles cover the samples
  // taken so far.
  RoundTrips PingPong() {
    b.echo = true;
    std::string m(64, 'p');
    std::vector<double> rtts;
    for (int i = 0; i < kPings; ++i) {
      // Taken before the send: a fast reply could otherwise be counted as already seen, and the
      // wait would run to its limit.
      uint64_t seen = a.got.count;
      auto t0 = Clock::now();
      arq_send(a.ctx, 1, m.data(), 64);
      if (!a.got.WaitPast(seen, std::chrono::seconds(5))) break;
      rtts.push_back(Ms(Clock::now() - t0));
    }
    b.echo = false;
    return Percentiles(rtts);
  }

  // Counts what b received during the run, not what a handed over. 50,000,000 bytes in 2 seconds
  // give 25 MB/s, with a megabyte of 10^6 bytes.
  double Goodput(size_t size, double seconds) {
    std::string m(size, 'g');
    uint64_t start = b.bytes;
    auto t0 = Clock::now();
    auto end = t0 + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
      // A negative result means the message was not taken. The pause gives the queue time to drain
      // and keeps a busy retry loop out of the CPU figure.
      if (arq_send(a.ctx, 1, m.data(), static_cast<int>(size)) < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return static_cast<double>(b.bytes - start) / seconds / 1e6;
  }
};

// ---- TCP with TCP_NODELAY, messages behind a 4-byte length
bool ReadAll(int fd, char* p, size_t n) {
  // A stream read may return fewer bytes than asked for, so the loop goes on until n bytes are
  // there. End of stream and errors both give false.
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}
bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a send on a closed connection into an error return; otherwise SIGPIPE
    // would end the process.
    ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}
// The length goes out in host byte order, which is enough because both ends are in this process.
bool SendFramed(int fd, const std::string& m) {
  uint32_t len = static_cast<uint32_t>(m.size());
  return WriteAll(fd, reinterpret_cast<const char*>(&len), 4) && WriteAll(fd, m.data(), m.size());
}

// Holds both ends of one connection. The measuring thread uses the client end; the reader thread
// receives on the server end, counts and echoes.
struct TcpPair {
  int client = -1, server = -1;
  std::atomic<uint64_t> bytes{0};
  std::atomic<bool> echo{false};
  std::thread reader;
  TcpPair() {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(kLoopback);
    // sa has port 0, so the kernel picks a free one; getsockname then writes it into sa for the
    // connect below.
    bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    listen(listener, 1);
    client = socket(AF_INET, SOCK_STREAM, 0);
    // The kernel completes the handshake through the listen queue, so connect returns before
    // accept is called and one thread can do both.
    connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    server = accept(listener, nullptr, nullptr);
    close(listener);
    // Without this, the message body could wait for the acknowledgement of the 4-byte length sent
    // just before it, which would distort the round trips.
    int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    reader = std::thread([this] {
      std::vector<char> buf(1 << 20);
      uint32_t n;
      // Ends at end of stream, on an error or at a length above the 1 MiB buffer. The largest
      // message measured is 113730 bytes.
      while (ReadAll(server, reinterpret_cast<char*>(&n), 4) && n <= buf.size() && ReadAll(server, buf.data(), n)) {
        bytes += n;
        if (echo) SendFramed(server, std::string(buf.data(), n));
      }
    });
  }
  ~TcpPair() {
    // The shutdowns wake the reader from a blocking read, so the join can finish. The descriptors
    // are closed after it, when the reader no longer uses them.
    shutdown(client, SHUT_RDWR);
    shutdown(server, SHUT_RDWR);
    reader.join();
    close(client);
    close(server);
  }
  // The measuring thread reads the echo itself, so no signal is needed. The length is read to get
  // past it; the body is known to be 64 bytes.
  RoundTrips PingPong() {
    echo = true;
    std::string m(64, 'p');
    std::vector<double> rtts;
    char buf[64];
    for (int i = 0; i < kPings; ++i) {
      auto t0 = Clock::now();
      uint32_t n;
      if (!SendFramed(client, m) || !ReadAll(client, reinterpret_cast<char*>(&n), 4) || !ReadAll(client, buf, 64)) break;
      rtts.push_back(Ms(Clock::now() - t0));
    }
    echo = false;
    return Percentiles(rtts);
  }
  // The blocking send is the pacing: it waits while the socket buffers are full. The reader
  // thread's count gives the result.
  double Goodput(size_t size, double seconds) {
    std::string m(size, 'g');
    uint64_t start = bytes;
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) SendFramed(client, m);
    return static_cast<double>(bytes - start) / seconds / 1e6;
  }
};

// ---- ENet, reliable channel 0; each host served by its own thread
struct EnetPair {
  ENetHost* server = nullptr;
  ENetHost* client = nullptr;
  ENetPeer* to_server = nullptr;
  std::atomic<uint64_t> bytes{0};
  std::atomic<bool> echo{false}, stop{false};
  Signal got;
  std::mutex client_mutex;  // the client host is used by the measuring thread and its server thread
  std::thread server_thread, client_thread;
  bool ok = false;
  EnetPair() {
    ENetAddress addr{};
    addr.host = htonl(kLoopback);
    addr.port = 0;
    server = enet_host_create(&addr, 4, 1, 0, 0);
    ENetAddress bound{};
    // The server was bound to port 0, so the port it really got is read back before the client
    // connects to it.
    enet_socket_get_address(server->socket, &bound);
    client = enet_host_create(nullptr, 1, 1, 0, 0);
    bound.host = htonl(kLoopback);
    to_server = enet_host_connect(client, &bound, 1, 0);
    // Must run before the connect loop below, since the server answers the handshake only while
    // its host is being serviced. The 1 ms wait bounds how long a stop goes unnoticed.
    server_thread = std::thread([this] {
      ENetEvent ev;
      while (!stop) {
        while (enet_host_service(server, &ev, 1) > 0) {
          if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
            bytes += ev.packet->dataLength;
            if (echo) enet_peer_send(ev.peer, 0, enet_packet_create(ev.packet->data, ev.packet->dataLength, ENET_PACKET_FLAG_RELIABLE));
            // A received packet belongs to the receiver. The echo above is a packet with its own
            // copy of the data, so this one can be freed at once.
            enet_packet_destroy(ev.packet);
          }
        }
      }
    });
    auto end = Clock::now() + std::chrono::seconds(5);
    // Here the measuring thread services the client without the lock, which works because the
    // client thread starts after this loop. If no connection comes within 5 seconds, ok stays
    // false.
    while (Clock::now() < end && !ok) {
      ENetEvent ev;
      if (enet_host_service(client, &ev, 5) > 0 && ev.type == ENET_EVENT_TYPE_CONNECT) ok = true;
    }
    client_thread = std::thread([this] {
      ENetEvent ev;
      while (!stop) {
        // Waits outside the lock, so that neither the sender nor the CPU figure pays for a spin.
        enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
        enet_socket_wait(client->socket, &condition, 1);
        // An ENet host must not be used by two threads at once, and Send and Goodput touch this
        // one from the measuring thread.
        std::lock_guard<std::mutex> l(client_mutex);
        while (enet_host_service(client, &ev, 0) > 0) {
          if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
            enet_packet_destroy(ev.packet);
            got.Bump();
          }
        }
        enet_host_flush(client);
      }
    });
  }
  ~EnetPair() {
    // Both threads look at stop between short waits. They are joined before the hosts they service
    // are destroyed.
    stop = true;
    server_thread.join();
    client_thread.join();
    enet_host_destroy(client);
    enet_host_destroy(server);
  }
  // The packet copies m, so the caller may reuse its buffer. The flush puts it on the wire now
  // instead of at the client thread's next service call, which would add to the round trip.
  void Send(const std::string& m) {
    std::lock_guard<std::mutex> l(client_mutex);
    enet_peer_send(to_server, 0, enet_packet_create(m.data(), m.size(), ENET_PACKET_FLAG_RELIABLE));
    enet_host_flush(client);
  }
  RoundTrips PingPong() {
    echo = true;
    std::string m(64, 'p');
    std::vector<double> rtts;
    for (int i = 0; i < kPings; ++i) {
      uint64_t seen = got.count;
      auto t0 = Clock::now();
      Send(m);
      if (!got.WaitPast(seen, std::chrono::seconds(5))) break;
      rtts.push_back(Ms(Clock::now() - t0));
    }
    echo = false;
    return Percentiles(rtts);
  }
  double Goodput(size_t size, double seconds) {
    std::string m(size, 'g');
    uint64_t start = bytes;
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
      size_t waiting;
      {
        std::lock_guard<std::mutex> l(client_mutex);
        // Sending only queues and does not block, so without a limit the queues would grow for the
        // whole run. Commands both unsent and unacknowledged count. A large message is split into
        // several commands, so one send can carry the total past 1024.
        waiting = enet_list_size(&to_server->outgoingCommands) + enet_list_size(&to_server->sentReliableCommands);
      }
      if (waiting < 1024) {
        Send(m);
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    return static_cast<double>(bytes - start) / seconds / 1e6;
  }
};

// ---- raw UDP: no reliability, the physical limit
struct UdpPair {
  int a = -1, b = -1;
  sockaddr_in a_addr{}, b_addr{};
  std::atomic<uint64_t> bytes{0};
  std::atomic<bool> echo{false}, stop{false};
  std::thread reader;
  UdpPair() {
    for (auto [fd, sa] : {std::pair<int*, sockaddr_in*>{&a, &a_addr}, {&b, &b_addr}}) {
      *fd = socket(AF_INET, SOCK_DGRAM, 0);
      // Both sockets are bound to port 0, and getsockname stores the chosen port in a_addr or
      // b_addr, where the senders find it.
      sa->sin_family = AF_INET;
      sa->sin_addr.s_addr = htonl(kLoopback);
      bind(*fd, reinterpret_cast<sockaddr*>(sa), sizeof *sa);
      socklen_t len = sizeof *sa;
      getsockname(*fd, reinterpret_cast<sockaddr*>(sa), &len);
      // Asks for 4 MiB; the kernel may grant less, up to its own limit for receive buffers.
      int size = 4 << 20;
      setsockopt(*fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    // A receive gives up after 100 ms, so the reader notices stop and a lost ping does not block
    // the measuring thread for good.
    timeval tv{0, 100000};
    setsockopt(b, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(a, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    reader = std::thread([this] {
      char buf[65536];
      while (!stop) {
        ssize_t n = recv(b, buf, sizeof buf, 0);
        if (n <= 0) continue;
        bytes += static_cast<uint64_t>(n);
        if (echo) sendto(b, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&a_addr), sizeof a_addr);
      }
    });
  }
  ~UdpPair() {
    stop = true;
    reader.join();
    close(a);
    close(b);
  }
  RoundTrips PingPong() {
    echo = true;
    char m[64] = {}, buf[64];
    std::vector<double> rtts;
    for (int i = 0; i < kPings; ++i) {
      auto t0 = Clock::now();
      sendto(a, m, 64, 0, reinterpret_cast<sockaddr*>(&b_addr), sizeof b_addr);
      // A lost ping or echo costs the 100 ms timeout but adds no sample, so the percentiles
      // describe the datagrams that came back.
      if (recv(a, buf, sizeof buf, 0) == 64) rtts.push_back(Ms(Clock::now() - t0));  // lost ones do not count
    }
    echo = false;
    return Percentiles(rtts);
  }
  // A message larger than `datagram` is not reassembled: the run just sends datagrams of the
  // smaller size. 446 B stays 446 B, while 16 KiB becomes a stream of 1400-byte ones.
  double Goodput(size_t size, double seconds, size_t datagram = 1400) {
    std::string m(std::min(size, datagram), 'g');
    uint64_t start = bytes;
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) sendto(a, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&b_addr), sizeof b_addr);
    // Gives the reader time to count the datagrams still waiting in the socket buffer.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return static_cast<double>(bytes - start) / seconds / 1e6;
  }
};

struct Row {
  // Stays false for a peer that was not selected or did not connect, and the print functions then
  // leave its row out.
  bool measured = false;
  RoundTrips rtt;
  // The three places of this and the next two arrays belong to 446 B, 16 KiB and 113730 B
  // messages, in that order.
  double goodput[3];
  double cpu_ms_per_mb[3];  // user + system time of the whole process, both ends alike
  UdpCounters udp[3];  // what each goodput run cost the namespace
};

double CpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

template <typename Pair>
Row Measure(Pair& pair, double seconds) {
  // The braces zero the arrays, which have no initialisers of their own.
  Row row{};
  row.measured = true;
  // Runs first and switches the echo off before it returns, so the goodput runs carry messages in
  // one direction.
  row.rtt = pair.PingPong();
  const size_t sizes[3] = {446, 16384, 113730};
  for (int i = 0; i < 3; ++i) {
    // The counters and the CPU time grow through the whole program, so each run is charged with
    // the difference around it.
    UdpCounters before = ReadUdpCounters();
    double cpu = CpuMs();
    row.goodput[i] = pair.Goodput(sizes[i], seconds);
    cpu = CpuMs() - cpu;
    // Goodput times seconds is the megabytes moved: 900 ms of CPU at 300 MB/s over 2 seconds is
    // 900 / 600 = 1.5 ms per MB. A run that moved nothing gives 0 instead of a division by zero.
    row.cpu_ms_per_mb[i] = row.goodput[i] > 0 ? cpu / (row.goodput[i] * seconds) : 0;
    UdpCounters after = ReadUdpCounters();
    row.udp[i] = UdpCounters{after.out - before.out, after.rcvbuf_errors - before.rcvbuf_errors,
                             after.sndbuf_errors - before.sndbuf_errors};
  }
  return row;
}

void Print(const char* name, const Row& r) {
  if (!r.measured) return;
  std::printf("  %-12s rtt p50 %7.3f ms  p99 %7.3f ms   goodput MB/s: 446 B %8.2f  16 KiB %8.2f  113730 B %8.2f\n",
              name, r.rtt.p50, r.rtt.p99, r.goodput[0], r.goodput[1], r.goodput[2]);
  // Messages per second follow from the goodput: 44.6 MB/s of 446-byte messages is 100000 a
  // second.
  std::printf("  %-12s 446 B messages/s %9.0f   CPU ms per MB: 446 B %6.2f  16 KiB %6.2f  113730 B %6.2f\n", "",
              r.goodput[0] * 1e6 / 446, r.cpu_ms_per_mb[0], r.cpu_ms_per_mb[1], r.cpu_ms_per_mb[2]);
}

void PrintUdpCost(const Row& r) {
  if (!r.measured) return;
  std::printf("  %-12s sends (a segmented one counts once) / datagrams dropped for a full receive buffer / for a full send buffer:",
              "");
  // One triple for each message size, in the order in which Measure ran them.
  for (const UdpCounters& c : r.udp) std::printf("  %ld/%ld/%ld", c.out, c.rcvbuf_errors, c.sndbuf_errors);
  std::printf("\n");
}

struct Options {
  double seconds = 1.0;
  double memory_seconds = 5.0;
  bool judge_memory = false;
  std::vector<int> losses{0, 1, 5};
  std::string peers = "fennet,tcp,enet,udp";
  // The commas around both the list and the name make this a whole-word match, so "fennet" is not
  // found in "fennet-kcp".
  bool Has(const char* peer) const { return ("," + peers + ",").find(std::string(",") + peer + ",") != std::string::npos; }
};

// Options apply from left to right, so a later one wins: --memory-seconds after --long-memory
// changes the length but keeps the judgement. An unknown option, or one whose value is missing,
// prints the usage and returns false.
bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool has_value = i + 1 < argc;
    if (a == "--seconds" && has_value) {
      o->seconds = std::atof(argv[++i]);
    } else if (a == "--memory-seconds" && has_value) {
      o->memory_seconds = std::atof(argv[++i]);
    } else if (a == "--long-memory") {
      o->memory_seconds = 60;
      o->judge_memory = true;
    } else if (a == "--loss" && has_value) {
      // A given list replaces the default losses instead of adding to them.
      o->losses.clear();
      std::istringstream list(argv[++i]);
      std::string item;
      while (std::getline(list, item, ',')) o->losses.push_back(std::atoi(item.c_str()));
    } else if (a == "--peers" && has_value) {
      o->peers = argv[++i];
    } else {
      std::fprintf(stderr, "usage: fennet_transport_bench [--seconds S] [--loss 0,1,5] [--peers fennet,tcp,enet,udp] [--memory-seconds S] [--long-memory]\n");
      return false;
    }
  }
  return true;
}

// 16 KiB messages for the whole run, the resident size read once a second. The windows
// and queues fill during the first fifth and then stay bounded, so the resident size may
// wander; flat: the peak of the second half is at most 1 MiB above the peak of the first
// half after that fifth (a leak grows from one half to the next).
void MemoryRun(double seconds, bool judge) {
  FennetPair p;
  if (!p.ok) {
    std::printf("memory run: no connection\n");
    return;
  }
  long start = RssKb();
  std::vector<long> samples;
  double mb = 0;
  // Rounds to steps of about a second: 5 seconds give 5 steps, and 0.3 seconds still give one.
  int steps = std::max(1, static_cast<int>(seconds + 0.5));
  for (int i = 0; i < steps; ++i) {
    mb += p.Goodput(16384, seconds / steps) * (seconds / steps);
    samples.push_back(RssKb());
  }
  // 60 samples give settled = 12 and half = 36, so the first peak covers samples 12 to 35 and the
  // second 36 to 59. The clamps in the next two statements keep both ranges non-empty; with a
  // single sample both peaks are that sample.
  size_t settled = samples.size() / 5, half = settled + (samples.size() - settled) / 2;
  long first = *std::max_element(samples.begin() + static_cast<long>(settled), samples.begin() + static_cast<long>(std::max(half, settled + 1)));
  long second = *std::max_element(samples.begin() + static_cast<long>(std::min(half, samples.size() - 1)), samples.end());
  std::printf("memory over %.0f s of 16 KiB messages (%.2f MB/s): RSS %ld kB at start, %ld kB after a fifth, peaks %ld kB and %ld kB in the two halves after it, %ld kB at the end",
              seconds, mb / seconds, start, samples[settled], first, second, samples.back());
  // The sizes are in kB, so 1024 is the 1 MiB allowed.
  if (judge) std::printf(": %s", second - first <= 1024 ? "flat (the second half's peak at most 1 MiB above the first's)" : "NOT flat");
  std::printf("\n  RSS kB every 10 s:");
  // Index 9 is the tenth sample, taken about ten seconds into the run.
  for (size_t i = 9; i < samples.size(); i += 10) std::printf(" %ld", samples[i]);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) return 2;
  // --peers none: the memory run alone.
  if (!o.Has("fennet") && !o.Has("fennet-kcp") && !o.Has("fennet-4MiB") && !o.Has("fennet-plain") && !o.Has("tcp") && !o.Has("enet") && !o.Has("udp")) o.losses.clear();
  // Comes before any socket or thread is made, so they all belong to the new namespace and the
  // loss rules cannot touch the host's own traffic. A new namespace starts with its loopback
  // interface down, hence the ip command.
  if (unshare(CLONE_NEWNET) != 0 || !Run("ip link set lo up")) {
    std::perror("a network namespace of our own (run as root)");
    return 1;
  }
  enet_initialize();
  for (int loss : o.losses) {
    // Set before the peers connect, so their handshakes meet the loss too.
    SetLoss(loss);
    std::printf("loss %d%% (nftables, every peer alike)\n", loss);
    // Rows of peers that are not run stay zero, which the ratios below rely on.
    Row fennet{}, fennet_big{}, fennet_plain{}, tcp{}, enet{}, udp{}, udp_small{};
    // Each pair lives in its own block: its threads and sockets are gone before the next peer is
    // measured, and their CPU time is not charged to it.
    if (o.Has("fennet") || o.Has("fennet-kcp")) { FennetPair p; if (p.ok) fennet = Measure(p, o.seconds); else std::printf("  fennet: no connection\n"); }
    if (o.Has("fennet") || o.Has("fennet-4MiB")) { FennetPair p(kBigBuffers); if (p.ok) fennet_big = Measure(p, o.seconds); else std::printf("  fennet: no connection\n"); }
    if (o.Has("fennet") || o.Has("fennet-plain")) { FennetPair p(0, false); if (p.ok) fennet_plain = Measure(p, o.seconds); else std::printf("  fennet: no connection\n"); }
    if (o.Has("tcp")) { TcpPair p; tcp = Measure(p, o.seconds); }
    if (o.Has("enet")) { EnetPair p; if (p.ok) enet = Measure(p, o.seconds); else std::printf("  enet: no connection\n"); }
    if (o.Has("udp")) {
      UdpPair p;
      udp = Measure(p, o.seconds);
      // An extra run on the same sockets with datagrams of kKcpMtu bytes, the size Fennet is
      // compared at. Its one figure fills all three places of udp_small.
      double g = p.Goodput(16384, o.seconds, kKcpMtu);
      udp_small.goodput[0] = udp_small.goodput[1] = udp_small.goodput[2] = g;
    }
    Print("fennet-kcp", fennet);
    PrintUdpCost(fennet);
    Print("fennet-4MiB", fennet_big);
    PrintUdpCost(fennet_big);
    Print("fennet-plain", fennet_plain);
    PrintUdpCost(fennet_plain);
    Print("tcp-nodelay", tcp);
    Print("enet", enet);
    Print("raw-udp", udp);
    std::printf("  %-12s one %d-byte datagram per send, no reliability: %.2f MB/s\n", "raw-udp-470", kKcpMtu, udp_small.goodput[1]);
    // Gives 0 when the divisor is 0, as for a peer that was not measured, so a printed 0.000 can
    // mean that there was no comparison.
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
    std::printf("  ratios: fennet/tcp p99 rtt %.3f (goal under 5%% loss: <= 0.333); fennet/tcp goodput 16 KiB %.3f (goal at 0%%: >= 0.5); fennet/raw-udp-470 goodput 16 KiB %.3f\n",
                ratio(fennet.rtt.p99, tcp.rtt.p99), ratio(fennet.goodput[1], tcp.goodput[1]), ratio(fennet.goodput[1], udp_small.goodput[1]));
    std::printf("  ratios with 4 MiB socket buffers: p99 rtt %.3f; goodput 16 KiB %.3f of tcp, %.3f of raw-udp-470\n",
                ratio(fennet_big.rtt.p99, tcp.rtt.p99), ratio(fennet_big.goodput[1], tcp.goodput[1]), ratio(fennet_big.goodput[1], udp_small.goodput[1]));
    std::printf("  fennet/enet: goodput 16 KiB %.2f (goal at 0%%: >= 2.5); 446 B messages/s %.2f (goal: >= 2); CPU per MB 16 KiB %.2f (goal: <= 1); rtt p50 %.2f, p99 %.2f (goal at 0%%: <= 1)\n",
                ratio(fennet.goodput[1], enet.goodput[1]), ratio(fennet.goodput[0], enet.goodput[0]),
                ratio(fennet.cpu_ms_per_mb[1], enet.cpu_ms_per_mb[1]), ratio(fennet.rtt.p50, enet.rtt.p50), ratio(fennet.rtt.p99, enet.rtt.p99));
    std::printf("  offload: goodput 16 KiB with it %.2f of without it (fennet-kcp / fennet-plain)\n",
                ratio(fennet.goodput[1], fennet_plain.goodput[1]));
  }
  // Removes the rule, so the memory run goes over a link without induced loss.
  SetLoss(0);
  if (o.memory_seconds > 0) MemoryRun(o.memory_seconds, o.judge_memory);
  enet_deinitialize();
  return 0;
}
