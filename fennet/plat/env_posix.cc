#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fennet/plat/clock.h"
#include "fennet/plat/env.h"
#include "fennet/plat/sockaddr_posix.h"
#include "fennet/plat/udp_batch.h"
#include "fennet/src/clock.h"

namespace fennet {

namespace {

using plat::FromSockaddr;
using plat::ToSockaddr;

class PosixEnv final : public Env {
 public:
  uint32_t NowMs() override { return arq_clock_ms(); }
  void SleepMs(uint32_t ms) override { plat::SleepMs(ms); }

  int OpenUdp() override {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -errno;
    plat::ForgetUdpOffload(s);
    return s;
  }

  int OpenTcp(bool ipv6) override {
    int s = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return s >= 0 ? s : -errno;
  }

  void SetBufferSizes(Socket s, int bytes) override {
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  }

  int SetNonBlocking(Socket s) override {
    // The current flags are read first because F_SETFL replaces the whole set.
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) return -errno;
    return 0;
  }

  int Bind(Socket s, Ipv4Endpoint at) override {
    sockaddr_in sa = ToSockaddr(at);
    return bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ? 0 : -errno;
  }

  int Connect(Socket s, Ipv4Endpoint to) override {
    sockaddr_in sa = ToSockaddr(to);
    // On a non-blocking socket -EINPROGRESS means that the connect is under way, not that it
    // failed.
    return connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ? 0 : -errno;
  }

  int LocalEndpoint(Socket s, Ipv4Endpoint* out) override {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return -errno;
    // The address of an IPv6 socket does not fit an Ipv4Endpoint, so it is refused and *out stays
    // as it was.
    if (sa.sin_family != AF_INET) return -EAFNOSUPPORT;
    *out = FromSockaddr(sa);
    return 0;
  }

  int SendTo(Socket s, const void* data, size_t len, Ipv4Endpoint to) override {
    sockaddr_in sa = ToSockaddr(to);
    ssize_t n = sendto(s, data, len, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    return n >= 0 ? static_cast<int>(n) : -errno;
  }

  int RecvFrom(Socket s, void* buf, size_t cap, Ipv4Endpoint* from, bool* truncated) override {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // MSG_TRUNC makes the result the datagram's real length.
    ssize_t n = recvfrom(s, buf, cap, MSG_TRUNC, reinterpret_cast<sockaddr*>(&sa), &len);
    if (n < 0) return -errno;
    if (from != nullptr) *from = FromSockaddr(sa);
    // With cap 1500, a datagram of 2000 bytes gives n = 2000: cut is true, the result is 1500 and
    // the other 500 bytes are lost.
    bool cut = static_cast<size_t>(n) > cap;
    if (truncated != nullptr) *truncated = cut;
    return cut ? static_cast<int>(cap) : static_cast<int>(n);
  }

  int RecvBatch(Socket s, RecvSlot* slots, int count) override {
    return plat::RecvUdpBatch(s, slots, count);
  }

  int SendBatch(Socket s, const SendItem* items, int count) override {
    return plat::SendUdpBatch(s, items, count);
  }

  int EnableUdpOffload(Socket s) override { return plat::EnableUdpOffload(s); }

  void Shutdown(Socket s) override { shutdown(s, SHUT_RDWR); }
  void Close(Socket s) override {
    plat::ForgetUdpOffload(s);
    close(s);
  }

  int Wait(WaitItem* items, int count, int timeout_ms) override {
    pollfd fds[kMaxWaitItems];
    if (count < 0 || count > kMaxWaitItems) return -EINVAL;
    for (int i = 0; i < count; ++i) {
      short events = 0;
      if (items[i].want & kWaitRead) events |= POLLIN;
      if (items[i].want & kWaitWrite) events |= POLLOUT;
      if (items[i].want & kWaitExcept) events |= POLLPRI;
      fds[i] = pollfd{items[i].sock, events, 0};
      // Cleared before the poll, so that a failed poll leaves no bits from an earlier wait.
      items[i].ready = 0;
    }
    int n = poll(fds, static_cast<nfds_t>(count), timeout_ms < 0 ? -1 : timeout_ms);
    if (n < 0) return -errno;
    int found = 0;
    for (int i = 0; i < count; ++i) {
      short r = fds[i].revents;
      // select on a closed descriptor fails the whole wait.
      if (r & POLLNVAL) return -EBADF;
      uint32_t ready = 0;
      // poll reports POLLHUP and POLLERR even when not asked for them. They count as readable
      // because a read then returns at once, with end of file or the error.
      if ((items[i].want & kWaitRead) && (r & (POLLIN | POLLHUP | POLLERR))) ready |= kWaitRead;
      if ((items[i].want & kWaitWrite) && (r & (POLLOUT | POLLERR))) ready |= kWaitWrite;
      if ((items[i].want & kWaitExcept) && (r & POLLPRI)) ready |= kWaitExcept;
      items[i].ready = ready;
      // Counted afresh, since poll's own count includes sockets whose events match no wanted bit.
      if (ready != 0) ++found;
    }
    return found;
  }
};

}  // namespace

Env* Env::Default() {
  // Stateless, so a call that comes late in the process's exit finds nothing torn down.
  static PosixEnv env;
  return &env;
}

// Takes either sign, so a negative result can be passed as it is: -11 and 11 give the same text.
const char* ErrorText(int err) { return strerror(err < 0 ? -err : err); }

bool ParseIpv4(const char* text, uint32_t* host_order) {
  in_addr addr{};
  if (text == nullptr || inet_pton(AF_INET, text, &addr) != 1) return false;
  *host_order = ntohl(addr.s_addr);
  return true;
}

}  // namespace fennet
