// Fennet through its public interface for the stream benchmark: a listening context
// (polled or a thread per connection) and a client context whose stream connections
// go to it or to a websocket server. Driven by the benchmark's main thread; the
// callbacks count on the library's threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/stream_bench_util.h"
#include "fennet.h"

namespace bench {

enum class Framing {
  kHeader,  // arq_add_conn: the plain upgrade, an 8-byte header per message
  kQuery,   // arq_add_conn_v3: the query upgrade, one websocket frame per message
};

class FennetEnd {
 public:
  // A listening context on a free port; nullptr when it cannot be made.
  static std::unique_ptr<FennetEnd> Server(bool thread_per_conn, bool echo);
  static std::unique_ptr<FennetEnd> Client();
  ~FennetEnd();
  FennetEnd(const FennetEnd&) = delete;
  FennetEnd& operator=(const FennetEnd&) = delete;

  uint16_t port() const { return port_; }
  // Client: connections with ids 1..conns to the loopback port. False when one failed.
  bool Connect(uint16_t port, int conns, Framing framing);
  // Server: waits until n connections have been opened (event 1).
  bool WaitConnections(int n);
  // Counts every message received (not in echo or ping use).
  Countdown& messages() { return messages_; }
  // Client: every connection sends count messages of size bytes from a thread of its
  // own; returns when all are sent. False when a send failed.
  bool SendFromEach(size_t size, int count);
  // Client: round trips of size bytes on connection 1 against an echoing server, each
  // next one sent from the receive callback. Microseconds; empty when it stalled.
  std::vector<double> PingPong(size_t size, int rounds);

 private:
  FennetEnd() = default;
  static int OnRecv(const char* data, int len, const ArqConnInfo* info, void* user);
  static int OnEvent(int code, const ArqConnInfo* info, void* user);

  std::atomic<ArqContext*> ctx_{nullptr};
  uint16_t port_ = 0;
  int conns_ = 0;
  bool echo_ = false;
  std::atomic<int> opened_{0};
  Countdown messages_;
  // Ping-pong state, touched by the receive callback while ping_ is set.
  std::atomic<bool> ping_{false};
  std::vector<char> ping_msg_;
  std::vector<double> rtt_;
  int rounds_ = 0;
  Clock::time_point sent_at_;
  Countdown ping_done_;
};

}  // namespace bench
