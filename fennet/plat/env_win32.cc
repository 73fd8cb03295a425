/*
 * Carries out the platform's socket, wait and clock calls on Winsock, through one shared object
 * without state of its own. Socket handles travel as int and are widened back to SOCKET for each
 * call. Winsock's error codes are mapped before they are returned, so callers can compare with the
 * same errno names as on POSIX. Batches use the base class's loops, one datagram per call, and
 * Wait is built on select.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <cerrno>

#include "fennet/plat/clock.h"
#include "fennet/plat/env.h"
#include "fennet/plat/winsock_win32.h"
#include "fennet/src/clock.h"

#ifndef SIO_UDP_CONNRESET
// Supplies the control code where the SDK headers do not define it.
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace fennet {

namespace {

sockaddr_in ToSockaddr(Ipv4Endpoint at) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(at.addr);
  sa.sin_port = htons(at.port);
  return sa;
}

Ipv4Endpoint FromSockaddr(const sockaddr_in& sa) {
  return Ipv4Endpoint{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
}

int OpenSocket(int family, int type) {
  // Winsock must be started before a socket can be made; the call is repeated here so that opening
  // does not depend on who came first.
  plat::EnsureWinsock();
  // The no-inherit flag keeps child processes from holding the socket open after this process
  // closes it.
  SOCKET s = WSASocketW(family, type, 0, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return -plat::LastSocketError();
  return static_cast<int>(s);
}

SOCKET Sock(Socket s) { return static_cast<SOCKET>(s); }

class Win32Env final : public Env {
 public:
  Win32Env() { plat::EnsureWinsock(); }

  uint32_t NowMs() override { return arq_clock_ms(); }
  void SleepMs(uint32_t ms) override { plat::SleepMs(ms); }

  int OpenUdp() override {
    int s = OpenSocket(AF_INET, SOCK_DGRAM);
    if (s < 0) return s;
    // Otherwise an ICMP "port unreachable" for an earlier send fails the next receive
    // with a reset, which would end a receive pass.
    BOOL report = FALSE;
    DWORD returned = 0;
    // The result is ignored: if the option is refused, the socket still works but can report those
    // resets.
    WSAIoctl(Sock(s), SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr,
             nullptr);
    return s;
  }

  int OpenTcp(bool ipv6) override { return OpenSocket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM); }

  void SetBufferSizes(Socket s, int bytes) override {
    setsockopt(Sock(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
    setsockopt(Sock(s), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
  }

  int SetNonBlocking(Socket s) override {
    u_long on = 1;
    return ioctlsocket(Sock(s), FIONBIO, &on) == 0 ? 0 : -plat::LastSocketError();
  }

  int Bind(Socket s, Ipv4Endpoint at) override {
    sockaddr_in sa = ToSockaddr(at);
    return bind(Sock(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0
               ? 0
               : -plat::LastSocketError();
  }

  int Connect(Socket s, Ipv4Endpoint to) override {
    sockaddr_in sa = ToSockaddr(to);
    if (connect(Sock(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return 0;
    // The raw code is kept because WSAEWOULDBLOCK needs its own meaning here, that of a connect in
    // progress, before the general mapping is applied.
    int err = WSAGetLastError();
    // A non-blocking connect under way says "would block" here.
    return err == WSAEWOULDBLOCK ? -EINPROGRESS : -plat::MapSocketError(err);
  }

  int LocalEndpoint(Socket s, Ipv4Endpoint* out) override {
    sockaddr_in sa{};
    int len = sizeof sa;
    if (getsockname(Sock(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      return -plat::LastSocketError();
    }
    if (sa.sin_family != AF_INET) return -EAFNOSUPPORT;
    *out = FromSockaddr(sa);
    return 0;
  }

  int SendTo(Socket s, const void* data, size_t len, Ipv4Endpoint to) override {
    sockaddr_in sa = ToSockaddr(to);
    // No flag against SIGPIPE is needed, as Windows has no such signal.
    int n = sendto(Sock(s), static_cast<const char*>(data), static_cast<int>(len), 0,
                   reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    return n != SOCKET_ERROR ? n : -plat::LastSocketError();
  }

  int RecvFrom(Socket s, void* buf, size_t cap, Ipv4Endpoint* from, bool* truncated) override {
    sockaddr_in sa{};
    int len = sizeof sa;
    int n = recvfrom(Sock(s), static_cast<char*>(buf), static_cast<int>(cap), 0,
                     reinterpret_cast<sockaddr*>(&sa), &len);
    bool cut = false;
    if (n == SOCKET_ERROR) {
      int err = WSAGetLastError();
      // An over-long datagram: its first cap bytes are in buf and the rest is gone.
      if (err != WSAEMSGSIZE) return -plat::MapSocketError(err);
      // Winsock reports the cut as an error rather than a length, so the length is set by hand: a
      // datagram of 2000 bytes with cap 1500 gives 1500 and cut true.
      n = static_cast<int>(cap);
      cut = true;
    }
    if (from != nullptr) *from = FromSockaddr(sa);
    if (truncated != nullptr) *truncated = cut;
    return n;
  }

  void Shutdown(Socket s) override { shutdown(Sock(s), SD_BOTH); }
  void Close(Socket s) override { closesocket(Sock(s)); }

  int Wait(WaitItem* items, int count, int timeout_ms) override {
    // FD_SET silently drops sockets beyond FD_SETSIZE, which would then never be reported, so such
    // a count is refused at the start.
    if (count < 0 || count > kMaxWaitItems || count > FD_SETSIZE) return -EINVAL;
    fd_set rd, wr, ex;
    FD_ZERO(&rd);
    FD_ZERO(&wr);
    FD_ZERO(&ex);
    for (int i = 0; i < count; ++i) {
      items[i].ready = 0;
      SOCKET s = Sock(items[i].sock);
      if (items[i].want & kWaitRead) FD_SET(s, &rd);
      // A failed connect shows in the exception set only; it counts as writable here.
      if (items[i].want & (kWaitWrite | kWaitExcept)) FD_SET(s, &ex);
      if (items[i].want & kWaitWrite) FD_SET(s, &wr);
    }
    if (count == 0) {
      // select refuses three empty sets.
      Sleep(timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
      return 0;
    }
    // timeval wants seconds and microseconds: 2500 ms becomes 2 and 500000. For a negative timeout
    // the value goes unused, since select gets a null pointer and waits without limit.
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    // select strips from the sets the sockets that are not ready, so they are built anew for each
    // wait. Winsock ignores the first argument.
    int n = select(0, &rd, &wr, &ex, timeout_ms < 0 ? nullptr : &tv);
    if (n == SOCKET_ERROR) return -plat::LastSocketError();
    int found = 0;
    for (int i = 0; i < count; ++i) {
      SOCKET s = Sock(items[i].sock);
      uint32_t ready = 0;
      bool in_ex = FD_ISSET(s, &ex) != 0;
      if ((items[i].want & kWaitRead) && FD_ISSET(s, &rd)) ready |= kWaitRead;
      // For a failed connect with only kWaitWrite asked, wr lacks the socket but ex has it, so the
      // item still gets kWaitWrite and the caller wakes to find the error.
      if ((items[i].want & kWaitWrite) && (FD_ISSET(s, &wr) || in_ex)) ready |= kWaitWrite;
      if ((items[i].want & kWaitExcept) && in_ex) ready |= kWaitExcept;
      items[i].ready = ready;
      // Counts items, whereas select's result counts a socket once for each set it is in.
      if (ready != 0) ++found;
    }
    return found;
  }
};

}  // namespace

Env* Env::Default() {
  // Stateless, so a call that comes late in the process's exit finds nothing torn down.
  static Win32Env env;
  return &env;
}

bool ParseIpv4(const char* text, uint32_t* host_order) {
  // This can be called before any Env exists, so it sees to Winsock itself.
  plat::EnsureWinsock();
  in_addr addr{};
  if (text == nullptr || inet_pton(AF_INET, text, &addr) != 1) return false;
  *host_order = ntohl(addr.s_addr);
  return true;
}

}  // namespace fennet
