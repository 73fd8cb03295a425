/*
 * Sends and receives whole datagrams through the default Env. The constructor opens, configures
 * and binds the socket, and a failed open or bind leaves port_ at 0. Receive waits for readability
 * first because the socket is set non-blocking.
 */
#include "tests/fennet/udp_socket.h"

#include "fennet/plat/env.h"

namespace kcp_test {

UdpSocket::UdpSocket(uint32_t addr) {
  fennet::Env* env = fennet::Env::Default();
  int s = env->OpenUdp();
  if (s < 0) return;
  fd_ = s;
  env->SetBufferSizes(fd_, 1 << 20);
  env->SetNonBlocking(fd_);
  if (env->Bind(fd_, fennet::Ipv4Endpoint{addr, 0}) != 0) return;
  fennet::Ipv4Endpoint local;
  if (env->LocalEndpoint(fd_, &local) == 0) port_ = local.port;
}

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) fennet::Env::Default()->Close(fd_);
}

bool UdpSocket::SendTo(const std::string& bytes, uint32_t addr, uint16_t port) {
  return fennet::Env::Default()->SendTo(fd_, bytes.data(), bytes.size(),
                                        fennet::Ipv4Endpoint{addr, port}) ==
         static_cast<int>(bytes.size());
}

bool UdpSocket::Receive(std::string* bytes, uint32_t* addr, uint16_t* port, int timeout_ms) {
  fennet::Env* env = fennet::Env::Default();
  fennet::WaitItem item{fd_, fennet::kWaitRead, 0};
  if (env->Wait(&item, 1, timeout_ms) <= 0) return false;
  // Larger than the biggest UDP payload over IPv4 (65507 bytes), so truncated is not looked at.
  char buf[65536];
  fennet::Ipv4Endpoint from;
  bool truncated = false;
  int n = env->RecvFrom(fd_, buf, sizeof buf, &from, &truncated);
  // 0 is an empty datagram and counts as received.
  if (n < 0) return false;
  bytes->assign(buf, static_cast<size_t>(n));
  if (addr != nullptr) *addr = from.addr;
  if (port != nullptr) *port = from.port;
  return true;
}

}  // namespace kcp_test
