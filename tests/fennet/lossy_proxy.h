// A user-space UDP proxy between a client context and a server context on loopback:
// the client talks to the proxy's front port, the server sees the proxy's back port
// as its peer. Each direction drops and delays datagrams at random (delays reorder).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>

#include "tests/fennet/udp_socket.h"

namespace kcp_test {

struct LossyLink {
  double loss = 0;        // probability that a datagram is dropped
  int max_delay_ms = 0;   // each datagram waits a uniform 0..max_delay_ms
  int drop_first = 0;     // the first n datagrams are dropped whatever the loss
};

class LossyProxy {
 public:
  LossyProxy(uint16_t server_port, LossyLink to_server, LossyLink to_client, uint32_t seed);
  ~LossyProxy();

  uint16_t front_port() const { return front_.port(); }
  int dropped() const { return dropped_.load(); }

 private:
  void Run();

  UdpSocket front_;  // faces the client
  UdpSocket back_;   // faces the server
  uint16_t server_port_;
  LossyLink to_server_, to_client_;
  std::mt19937 random_;
  std::atomic<bool> stop_{false};
  std::atomic<int> dropped_{0};
  std::thread thread_;
};

}  // namespace kcp_test
