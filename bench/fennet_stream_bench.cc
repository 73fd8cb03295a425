// Websocket streams over loopback: Fennet's client and server through the public
// interface, the npm package ws as their peer and against itself, and a raw TCP pair
// moving the same bytes unframed (the physical limit). Messages per second and MB/s
// at four sizes with one and 32 connections, 64-byte ping-pong round trips, and how
// the figures stand against the goals.
//   fennet_stream_bench [WORD]   only the rows whose name holds WORD
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/stream_bench_fennet.h"
#include "bench/stream_bench_node.h"
#include "bench/stream_bench_util.h"

namespace {

using namespace bench;

// Measures message throughput and round-trip times for pairings of sender and receiver, then
// judges the Fennet pairs against three goals. main walks a table of rows and runs each selected
// one with 1 and then 32 connections; a row builds its two ends, times a set number of messages at
// each size and has Record print the rate and keep it in g_rates. After a Fennet pair the raw and
// ws rates are taken again into tables of their own. Ping runs follow, and PrintGoals comes last
// because it reads all these tables. NaN stands for a failed run throughout.
constexpr size_t kSizes[] = {16, 1024, 65536, 1048576};
constexpr int kConnCounts[] = {1, 32};
constexpr size_t kPingSize = 64;
constexpr int kPingRounds = 20000;

// These names serve both as printed labels and as keys of the result tables, and the WORD filter
// matches against them: polled picks three of the nine rows.
const char* const kRaw = "raw TCP pair";
const char* const kWsWs = "ws -> ws";
const char* const kWsToClient = "ws server -> Fennet client, query";
const char* const kWsToPolled = "ws client -> Fennet polled, query";
const char* const kWsToThread = "ws client -> Fennet thread, query";
const char* const kPolledHeader = "Fennet -> Fennet polled, header";
const char* const kPolledQuery = "Fennet -> Fennet polled, query";
const char* const kThreadHeader = "Fennet -> Fennet thread, header";
const char* const kThreadQuery = "Fennet -> Fennet thread, query";

// Messages per second by size; NaN where a run failed.
using Rates = std::map<size_t, double>;
// By row and connection count.
std::map<std::string, std::map<int, Rates>> g_rates;
// The peers of the goals measured again right after each Fennet -> Fennet row with the
// same number of connections, so that a goal compares figures taken under the same load
// of the shared machine.
std::map<std::string, std::map<int, Rates>> g_raw_beside, g_ws_beside;
// Round-trip percentiles in microseconds. They start as NaN, so a ping that failed is told apart
// from a fast one.
struct PingFigure {
  double p50 = NAN, p99 = NAN;
};
std::map<std::string, PingFigure> g_pings;
std::string g_filter;

bool Selected(const std::string& row) { return g_filter.empty() || row.find(g_filter) != std::string::npos; }

std::string SizeText(size_t size) {
  if (size >= 1048576) return std::to_string(size / 1048576) + " MiB";
  if (size >= 1024) return std::to_string(size / 1024) + " KiB";
  return std::to_string(size) + " B";
}

// Stores the rate before printing it, NaN included, so PrintGoals later finds the failure. MB/s is
// in units of 10^6 bytes: 1000 messages a second of 65536 bytes print as 65.5.
void Record(const std::string& row, int conns, size_t size, double rate) {
  g_rates[row][conns][size] = rate;
  if (std::isnan(rate)) {
    std::printf("%-36s %5d %8s %12s %10s\n", row.c_str(), conns, SizeText(size).c_str(), "failed", "");
  } else {
    std::printf("%-36s %5d %8s %12.0f %10.1f\n", row.c_str(), conns, SizeText(size).c_str(), rate,
                rate * static_cast<double>(size) / 1e6);
  }
  // Shows each row as soon as it is measured, even when the output goes to a pipe or file.
  std::fflush(stdout);
}

// Measure's -1 for a failed run, or a zero duration, becomes NaN here, and Record then prints
// failed.
double PerSecond(long messages, double seconds) {
  return seconds > 0 ? static_cast<double>(messages) / seconds : NAN;
}

void Record(const std::string& row, int conns, size_t size, long messages, double seconds) {
  Record(row, conns, size, PerSecond(messages, seconds));
}

void RecordFailed(const std::string& row, int conns) {
  for (size_t size : kSizes) Record(row, conns, size, NAN);
}

void RecordPing(const std::string& row, std::vector<double> rtt) {
  PingFigure f;
  if (!rtt.empty()) {
    f.p50 = Percentile(rtt, 0.5);
    f.p99 = Percentile(rtt, 0.99);
  }
  g_pings[row] = f;
}

// Time from start() until wait() has seen every message; -1 when either failed.
double Measure(const std::function<bool()>& start, const std::function<bool()>& wait) {
  Clock::time_point a = Clock::now();
  if (!start() || !wait()) return -1;
  return Seconds(a, Clock::now());
}

// ---- raw TCP ----

int Connected(int listener, int* server) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // The listener was bound to port 0, so the port the kernel chose has to be asked for.
  getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
  int client = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  // Without TCP_NODELAY, small messages could wait for earlier ones to be acknowledged.
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The kernel completes the handshake from the listen backlog, so one thread can connect first
  // and accept afterwards.
  connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  *server = accept(listener, nullptr, nullptr);
  setsockopt(*server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return client;
}

// Owns n loopback connections; clients[i] and servers[i] are the two ends of the same one. The
// destructor closes every descriptor, so the threads using them must be joined first and the
// struct must not be copied.
struct RawPairs {
  explicit RawPairs(int n) {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(l, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(l, 64);
    for (int i = 0; i < n; ++i) {
      int server = -1;
      clients.push_back(Connected(l, &server));
      servers.push_back(server);
    }
    close(l);
  }
  ~RawPairs() {
    for (int s : clients) close(s);
    for (int s : servers) close(s);
  }
  std::vector<int> clients, servers;
};

// send may take only part of the bytes, so the loop goes on from where it stopped. Returns false
// on an error; MSG_NOSIGNAL turns a closed peer into such an error instead of a signal.
bool SendAll(int s, const char* p, size_t n) {
  while (n > 0) {
    ssize_t k = send(s, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// A stream has no message borders, so this gathers exactly n bytes however they were split. recv
// gives 0 when the peer has closed, which also ends it with false.
bool RecvAll(int s, char* p, size_t n) {
  while (n > 0) {
    ssize_t k = recv(s, p, n, 0);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// Runs every size over the same pairs, with one sender and one receiver thread per connection, so
// 32 connections use 64 threads. Both sides must run at once: a blocking send stalls when the
// socket buffers are full and nobody reads. The time includes starting and joining the threads.
Rates RawRates(int conns, const std::vector<size_t>& sizes) {
  RawPairs pairs(conns);
  Rates rates;
  for (size_t size : sizes) {
    int count = PerConnection(size, conns);
    std::vector<std::thread> threads;
    Clock::time_point a = Clock::now();
    for (int i = 0; i < conns; ++i) {
      // i is copied because the loop changes it; the other captures outlive the threads, which are
      // joined in this pass.
      threads.emplace_back([&, i] {
        std::vector<char> out(size, 'x');
        for (int k = 0; k < count; ++k) SendAll(pairs.clients[i], out.data(), size);
      });
      threads.emplace_back([&, i] {
        std::vector<char> in(size);
        for (int k = 0; k < count; ++k) RecvAll(pairs.servers[i], in.data(), size);
      });
    }
    for (std::thread& t : threads) t.join();
    rates[size] = PerSecond(static_cast<long>(count) * conns, Seconds(a, Clock::now()));
  }
  return rates;
}

void RecordRates(const std::string& row, int conns, const Rates& rates) {
  for (const auto& [size, rate] : rates) Record(row, conns, size, rate);
}

// Two pointers in the braces select vector's range constructor, which copies all of kSizes.
void RawRow(int conns) { RecordRates(kRaw, conns, RawRates(conns, {std::begin(kSizes), std::end(kSizes)})); }

void RawPing() {
  RawPairs pair(1);
  char msg[kPingSize] = {}, echo_buf[kPingSize], buf[kPingSize];
  std::thread echo([&] {
    for (int i = 0; i < kPingRounds; ++i) {
      RecvAll(pair.servers[0], echo_buf, kPingSize);
      SendAll(pair.servers[0], echo_buf, kPingSize);
    }
  });
  std::vector<double> rtt;
  for (int i = 0; i < kPingRounds; ++i) {
    Clock::time_point a = Clock::now();
    SendAll(pair.clients[0], msg, kPingSize);
    RecvAll(pair.clients[0], buf, kPingSize);
    rtt.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
  }
  echo.join();
  RecordPing(kRaw, rtt);
}

// ---- rows with the ws package ----

std::string Url(uint16_t port, bool query) {
  std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/index.html";
  if (query) url += "?key={id}&version=2&timeout=10&TEST=true";
  return url;
}

Rates WsWsRates(int conns, const std::vector<size_t>& sizes) {
  Rates rates;
  // Every size starts as NaN, so an early return or break leaves the sizes not reached marked as
  // failed.
  for (size_t size : sizes) rates[size] = NAN;
  auto server = NodePeer::Server("sink");
  auto clients = server ? NodePeer::Clients(Url(server->port(), false), conns, "source") : nullptr;
  if (!clients || !server->WaitConnections(conns)) return rates;
  for (size_t size : sizes) {
    int count = PerConnection(size, conns);
    long total = static_cast<long>(count) * conns;
    // The sink is told the total before the sources start, so that WaitDone has a count to wait
    // for.
    if (!server->Expect(total)) break;
    // The comma makes start report success whatever Push gives; a failed push shows up only in the
    // wait.
    double s = Measure([&] { return clients->Push(size, count), true; }, [&] { return server->WaitDone(); });
    rates[size] = PerSecond(total, s);
  }
  return rates;
}

void WsWsRow(int conns) { RecordRates(kWsWs, conns, WsWsRates(conns, {std::begin(kSizes), std::end(kSizes)})); }

void WsWsPing() {
  auto server = NodePeer::Server("echo");
  auto client = server ? NodePeer::Clients(Url(server->port(), false), 1, "ping") : nullptr;
  PingFigure f;
  // The Node client times its own round trips and fills in both percentiles. On failure a fresh
  // NaN pair is stored rather than whatever f holds.
  if (client && client->Ping(kPingSize, kPingRounds, &f.p50, &f.p99)) g_pings[kWsWs] = f;
  else g_pings[kWsWs] = PingFigure{};
}

// The ws server pushes; Fennet's client connections receive.
void WsToClientRow(int conns) {
  auto server = NodePeer::Server("source");
  auto client = server ? FennetEnd::Client() : nullptr;
  if (!client || !client->Connect(server->port(), conns, Framing::kQuery) || !server->WaitConnections(conns))
    return RecordFailed(kWsToClient, conns);
  for (size_t size : kSizes) {
    int count = PerConnection(size, conns);
    long total = static_cast<long>(count) * conns;
    // The counter is set before the push starts; a reset afterwards could wipe out messages
    // already counted.
    client->messages().Reset(total);
    double s = Measure([&] { return server->Push(size, count), true; },
                       [&] { return client->messages().Wait(kRunLimitSeconds); });
    Record(kWsToClient, conns, size, total, s);
  }
}

// ws clients send; a Fennet listening context receives.
void WsToServerRow(const char* row, bool thread_per_conn, int conns) {
  auto server = FennetEnd::Server(thread_per_conn, false);
  auto clients = server ? NodePeer::Clients(Url(server->port(), true), conns, "source") : nullptr;
  if (!clients || !server->WaitConnections(conns)) return RecordFailed(row, conns);
  for (size_t size : kSizes) {
    int count = PerConnection(size, conns);
    long total = static_cast<long>(count) * conns;
    server->messages().Reset(total);
    double s = Measure([&] { return clients->Push(size, count), true; },
                       [&] { return server->messages().Wait(kRunLimitSeconds); });
    Record(row, conns, size, total, s);
  }
}

void WsToServerPing(const char* row, bool thread_per_conn) {
  auto server = FennetEnd::Server(thread_per_conn, true);
  auto client = server ? NodePeer::Clients(Url(server->port(), true), 1, "ping") : nullptr;
  PingFigure f;
  if (client && client->Ping(kPingSize, kPingRounds, &f.p50, &f.p99)) g_pings[row] = f;
  else g_pings[row] = PingFigure{};
}

// ---- Fennet to Fennet ----

void FennetRow(const char* row, bool thread_per_conn, Framing framing, int conns) {
  auto server = FennetEnd::Server(thread_per_conn, false);
  auto client = server ? FennetEnd::Client() : nullptr;
  // The steps run in order and stop at the first failure: connect, then wait for the server to see
  // all conns, so the timing starts with every connection in place.
  if (!client || !client->Connect(server->port(), conns, framing) || !server->WaitConnections(conns))
    return RecordFailed(row, conns);
  for (size_t size : kSizes) {
    int count = PerConnection(size, conns);
    long total = static_cast<long>(count) * conns;
    server->messages().Reset(total);
    double s = Measure([&] { return client->SendFromEach(size, count); },
                       [&] { return server->messages().Wait(kRunLimitSeconds); });
    Record(row, conns, size, total, s);
  }
}

// A failed setup records an empty list, which RecordPing stores as NaN and PrintGoals reports as
// not measured.
void FennetPing(const char* row, bool thread_per_conn, Framing framing) {
  auto server = FennetEnd::Server(thread_per_conn, true);
  auto client = server ? FennetEnd::Client() : nullptr;
  if (!client || !client->Connect(server->port(), 1, framing) || !server->WaitConnections(1))
    return RecordPing(row, {});
  RecordPing(row, client->PingPong(kPingSize, kPingRounds));
}

// ---- goals ----

double Find(const std::map<std::string, std::map<int, Rates>>& table, const std::string& row, int conns,
            size_t size) {
  // find is used at each level because operator[] would insert an empty entry; a missing row,
  // connection count or size gives NaN.
  auto r = table.find(row);
  if (r == table.end()) return NAN;
  auto c = r->second.find(conns);
  if (c == r->second.end()) return NAN;
  auto s = c->second.find(size);
  return s == c->second.end() ? NAN : s->second;
}

// The peer figure measured beside the row, else the peer's own row.
double PeerRate(const std::map<std::string, std::map<int, Rates>>& beside, const char* peer_row,
                const std::string& row, int conns, size_t size) {
  // A failed run beside is NaN as well, so it too falls back to g_rates, where the figure may be
  // NaN again.
  double r = Find(beside, row, conns, size);
  return std::isnan(r) ? Find(g_rates, peer_row, conns, size) : r;
}

const char* Verdict(bool measured, bool met) { return !measured ? "not measured" : met ? "met" : "MISSED"; }

// Counts only measured cases, so a filtered run is judged on what it ran. With 3 misses among 8
// cases it says NOT MET in 3 of 8.
struct Tally {
  int met = 0, missed = 0;
  void Add(bool measured, bool ok) { measured ? (ok ? ++met : ++missed) : 0; }
  void Say(const char* goal) const {
    if (met + missed == 0) std::printf("%s: not measured\n", goal);
    else if (missed == 0) std::printf("%s: MET in all %d cases\n", goal, met);
    else std::printf("%s: NOT MET in %d of %d cases\n", goal, missed, met + missed);
  }
};

void PrintGoals() {
  const char* fennet_rows[] = {kPolledHeader, kPolledQuery, kThreadHeader, kThreadQuery};
  std::printf("\nGoal 1: at least twice ws's messages per second at 1 KiB (ws -> ws measured beside)\n");
  Tally one;
  for (const char* row : fennet_rows) {
    for (int conns : kConnCounts) {
      double ours = Find(g_rates, row, conns, 1024), theirs = PeerRate(g_ws_beside, kWsWs, row, conns, 1024);
      bool measured = !std::isnan(ours) && !std::isnan(theirs);
      // With NaN on either side the ratio is NaN and both comparisons below are false, but
      // measured already decides the verdict. 200,000 against 80,000 is 2.50x, which meets the
      // goal.
      double ratio = ours / theirs;
      std::printf("  %-36s %2d conn  %9.0f vs %7.0f msg/s  %5.2fx  %s\n", row, conns, ours, theirs, ratio,
                  Verdict(measured, ratio >= 2));
      one.Add(measured, ratio >= 2);
    }
  }
  std::printf("\nGoal 2: at least half of raw TCP's MB/s at 64 KiB and above (raw measured beside)\n");
  Tally two;
  for (const char* row : fennet_rows) {
    for (int conns : kConnCounts) {
      for (size_t size : {size_t{65536}, size_t{1048576}}) {
        double ours = Find(g_rates, row, conns, size), raw = PeerRate(g_raw_beside, kRaw, row, conns, size);
        bool measured = !std::isnan(ours) && !std::isnan(raw);
        // Both rates are for the same size, so the ratio of messages equals the ratio of MB/s.
        double ratio = ours / raw;
        double mb = static_cast<double>(size) / 1e6;
        std::printf("  %-36s %2d conn %7s  %7.0f vs %7.0f MB/s  %5.2f of raw  %s\n", row, conns,
                    SizeText(size).c_str(), ours * mb, raw * mb, ratio, Verdict(measured, ratio >= 0.5));
        two.Add(measured, ratio >= 0.5);
      }
    }
  }
  std::printf("\nGoal 3: 64-byte ping-pong p99 under 1 ms (Fennet client to Fennet server)\n");
  Tally three;
  for (const char* row : fennet_rows) {
    auto p = g_pings.find(row);
    bool measured = p != g_pings.end() && !std::isnan(p->second.p99);
    double p99 = measured ? p->second.p99 : NAN;
    // p99 is in microseconds, so 1000 is the goal's 1 ms.
    std::printf("  %-36s p99 %8.1f us  %s\n", row, p99, Verdict(measured, p99 < 1000));
    three.Add(measured, p99 < 1000);
  }
  std::printf("\n");
  one.Say("Goal 1 (2x ws msg/s at 1 KiB)");
  two.Say("Goal 2 (half of raw TCP MB/s at 64 KiB and 1 MiB)");
  three.Say("Goal 3 (ping-pong p99 under 1 ms)");
}

}  // namespace

int main(int argc, char** argv) {
  // A write to a peer that has closed then returns an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  if (argc > 1) g_filter = argv[1];
  // An empty text means the Node peer can be used; otherwise it is printed as the reason and the
  // rows with needs_node are skipped.
  std::string node_missing = NodePeerMissing();
  std::printf("Stream benchmark over loopback, one run; figures on a shared machine are noisy.\n");
  if (!node_missing.empty()) std::printf("ws rows left out: %s\n", node_missing.c_str());
  std::printf("\n%-36s %5s %8s %12s %10s\n", "row (sender -> receiver)", "conns", "size", "msg/s", "MB/s");
  struct RowRun {
    const char* row;
    bool needs_node;
    std::function<void(int)> run;
    // Marks the rows that the goals judge; only these are followed by the peer runs.
    bool fennet_pair = false;
  };
  const RowRun rows[] = {
      {kRaw, false, RawRow},
      {kWsWs, true, WsWsRow},
      {kWsToClient, true, WsToClientRow},
      {kWsToPolled, true, [](int c) { WsToServerRow(kWsToPolled, false, c); }},
      {kWsToThread, true, [](int c) { WsToServerRow(kWsToThread, true, c); }},
      {kPolledHeader, false, [](int c) { FennetRow(kPolledHeader, false, Framing::kHeader, c); }, true},
      {kPolledQuery, false, [](int c) { FennetRow(kPolledQuery, false, Framing::kQuery, c); }, true},
      {kThreadHeader, false, [](int c) { FennetRow(kThreadHeader, true, Framing::kHeader, c); }, true},
      {kThreadQuery, false, [](int c) { FennetRow(kThreadQuery, true, Framing::kQuery, c); }, true},
  };
  for (const RowRun& r : rows) {
    if (!Selected(r.row) || (r.needs_node && !node_missing.empty())) continue;
    for (int conns : kConnCounts) {
      r.run(conns);
      if (!r.fennet_pair) continue;
      // Taken even when the filter leaves out the raw and ws rows, so a filtered run can still be
      // judged. Only the sizes the goals use are measured.
      g_raw_beside[r.row][conns] = RawRates(conns, {65536, 1048576});
      if (node_missing.empty()) g_ws_beside[r.row][conns] = WsWsRates(conns, {1024});
    }
  }

  std::printf("\n64-byte ping-pong, one connection, %d round trips (us)\n", kPingRounds);
  if (Selected(kRaw)) RawPing();
  if (node_missing.empty() && Selected(kWsWs)) WsWsPing();
  if (node_missing.empty() && Selected(kWsToPolled)) WsToServerPing(kWsToPolled, false);
  if (node_missing.empty() && Selected(kWsToThread)) WsToServerPing(kWsToThread, true);
  if (Selected(kPolledHeader)) FennetPing(kPolledHeader, false, Framing::kHeader);
  if (Selected(kPolledQuery)) FennetPing(kPolledQuery, false, Framing::kQuery);
  if (Selected(kThreadHeader)) FennetPing(kThreadHeader, true, Framing::kHeader);
  if (Selected(kThreadQuery)) FennetPing(kThreadQuery, true, Framing::kQuery);
  for (const auto& [row, f] : g_pings) std::printf("  %-36s p50 %8.1f   p99 %8.1f\n", row.c_str(), f.p50, f.p99);
  std::printf("(Fennet client -> ws server is not a row: our client frames are unmasked and ws closes on them\n"
              " with 1002; the ws package pushes to Fennet's client instead.)\n");
  PrintGoals();
  return 0;
}
