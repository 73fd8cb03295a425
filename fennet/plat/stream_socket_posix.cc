/*
 * Carries out the stream socket operations with direct BSD socket calls and reads errno right
 * after a failing call, so callers get error numbers as return values. A client goes from
 * OpenStream to a connect, a server from OpenStream through ListenStream to AcceptStream; both
 * then send and receive on the descriptor and end with CloseStream. The functions share nothing
 * but the descriptor passed in.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fennet/plat/stream_socket.h"

namespace fennet::plat {

namespace {

// The result is ignored: a socket that keeps Nagle's algorithm still works, with small writes
// delayed.
void SetNoDelay(Socket s) {
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Wrap the system call directly in this, since any call in between could overwrite errno. A return
// of -1 with errno ECONNREFUSED becomes -ECONNREFUSED.
int Result(int r) { return r >= 0 ? r : -errno; }

}  // namespace

bool IsOutOfDescriptors(int negative_errno) {
  int e = -negative_errno;
  return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
}

StreamError ClassifyStreamError(int negative_errno) {
  switch (-negative_errno) {
    // Where both names have the same value a second case label would not compile, hence the
    // preprocessor test.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return StreamError::kWouldBlock;
    case EINTR:
      return StreamError::kInterrupted;
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
      return StreamError::kReset;
    default:
      return StreamError::kOther;
  }
}

int OpenStream(bool ipv6) {
  int s = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -errno;
  SetNoDelay(s);
  return s;
}

int ConnectStream4(Socket s, uint32_t addr, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(addr);
  sa.sin_port = htons(port);
  // On a non-blocking socket this gives -EINPROGRESS; WaitStream for writing and then
  // PendingStreamError tell how the connect ended.
  return Result(connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa));
}

int ConnectStream6(Socket s, const uint8_t addr[16], uint16_t port) {
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  std::memcpy(&sa.sin6_addr, addr, 16);
  sa.sin6_port = htons(port);
  return Result(connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa));
}

int ListenStream(Socket s, uint32_t addr, uint16_t port, int backlog, const char** failed_step) {
  int one = 1;
  // Has to come before bind to count; it lets a restarted listener bind while old connections sit
  // in TIME_WAIT.
  if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    *failed_step = "setsockopt";
    return -errno;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(addr);
  sa.sin_port = htons(port);
  if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    *failed_step = "bind";
    return -errno;
  }
  if (listen(s, backlog) != 0) {
    *failed_step = "listen";
    return -errno;
  }
  return 0;
}

int AcceptStream(Socket s, uint32_t* peer_addr, uint16_t* peer_port) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // accept4 sets close-on-exec in the same step, so a fork and exec in another thread cannot leak
  // the new descriptor.
  int c = accept4(s, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
  if (c < 0) return -errno;
  SetNoDelay(c);
  *peer_addr = sa.sin_family == AF_INET ? ntohl(sa.sin_addr.s_addr) : 0;
  *peer_port = sa.sin_family == AF_INET ? ntohs(sa.sin_port) : 0;
  return c;
}

int LocalStreamPort(Socket s) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return -errno;
  return ntohs(sa.sin_port);
}

int SendStream(Socket s, const ConstBuf* parts, int count) {
  iovec iov[8];
  // At most eight pieces go in one call, and the returned count covers just the bytes taken, so
  // the caller continues from that count.
  if (count > 8) count = 8;
  for (int i = 0; i < count; ++i) {
    iov[i].iov_base = const_cast<void*>(parts[i].data);
    iov[i].iov_len = parts[i].len;
  }
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = static_cast<size_t>(count);
  return Result(static_cast<int>(sendmsg(s, &msg, MSG_NOSIGNAL)));
}

int RecvStream(Socket s, void* buf, size_t cap, bool dont_wait) {
  return Result(static_cast<int>(recv(s, buf, cap, dont_wait ? MSG_DONTWAIT : 0)));
}

int WaitStream(Socket s, bool for_write, int timeout_ms) {
  pollfd p{s, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
  int r = poll(&p, 1, timeout_ms);
  if (r < 0) return -errno;
  // An error or hang-up also makes poll return 1, so ready means the next call will not block, not
  // that it will succeed.
  return r > 0 ? 1 : 0;
}

int PendingStreamError(Socket s) {
  int err = 0;
  socklen_t len = sizeof err;
  // The number is positive here, unlike elsewhere, and reading SO_ERROR clears it, so a second
  // call does not see the same error.
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

void SetStreamRecvTimeout(Socket s, int seconds) {
  timeval t{seconds, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
}

void SetStreamSendTimeout(Socket s, int seconds) {
  timeval t{seconds, 0};
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

int SetStreamNonBlocking(Socket s) {
  int flags = fcntl(s, F_GETFL, 0);
  // The old flags are read first and kept, since F_SETFL replaces the whole set.
  if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) return -errno;
  return 0;
}

void ShutdownStream(Socket s) { shutdown(s, SHUT_RDWR); }
void ShutdownStreamRead(Socket s) { shutdown(s, SHUT_RD); }
void CloseStream(Socket s) { close(s); }

}  // namespace fennet::plat
