// A plain UDP socket for tests that speak to a context from outside the library: a
// scripted peer or a proxy between two contexts. Loopback addresses only.
#pragma once

#include <cstdint>
#include <string>

namespace kcp_test {

class UdpSocket {
 public:
  // Bound to addr (host order) on an ephemeral port.
  explicit UdpSocket(uint32_t addr);
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  int fd() const { return fd_; }
  uint16_t port() const { return port_; }
  bool SendTo(const std::string& bytes, uint32_t addr, uint16_t port);
  // One datagram within timeout_ms; false when none came.
  bool Receive(std::string* bytes, uint32_t* addr, uint16_t* port, int timeout_ms);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace kcp_test
