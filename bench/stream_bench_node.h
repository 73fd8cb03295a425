// The websocket peer of the stream benchmark: fennet_stream_bench_peer.js on the
// machine's Node.js with the npm package ws, as a server or as a set of clients.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bench/stream_bench_child.h"

namespace bench {

// Empty when node and the ws package are there, else why they are not.
std::string NodePeerMissing();

class NodePeer {
 public:
  // role: sink, source or echo. Ready once port() is not 0.
  static std::unique_ptr<NodePeer> Server(const std::string& role);
  // conns connections to url ("{id}" becomes 1, 2, ...); role: sink, source or ping.
  // Returns once all are open; nullptr when one failed.
  static std::unique_ptr<NodePeer> Clients(const std::string& url, int conns, const std::string& role);

  uint16_t port() const { return port_; }
  // Server: waits until n connections have come.
  bool WaitConnections(int n);
  // Sink: counts the next total messages; returns once the peer is ready to.
  bool Expect(long total);
  // Sink: waits for the expected messages.
  bool WaitDone();
  // Source: every connection starts sending count messages of size bytes.
  void Push(size_t size, int count);
  // Ping: round trips on the first connection; p50 and p99 in microseconds.
  bool Ping(size_t size, int rounds, double* p50, double* p99);

 private:
  explicit NodePeer(const std::vector<std::string>& args) : child_(args) {}
  Child child_;
  uint16_t port_ = 0;
};

}  // namespace bench
