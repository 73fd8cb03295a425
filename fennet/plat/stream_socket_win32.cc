/*
 * Provides the stream operations over Winsock, converting its handles and error codes so that
 * callers see int sockets and errno values as on POSIX. OpenStream starts Winsock, and the other
 * functions rely on that having happened. Failures are translated by Failure or ConnectResult
 * straight after the failing call. Waiting goes through SelectOne, which serves both WaitStream
 * and the form of RecvStream that must not block.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "fennet/plat/stream_socket.h"
#include "fennet/plat/winsock_win32.h"

namespace fennet::plat {

namespace {

SOCKET Sock(Socket s) { return static_cast<SOCKET>(s); }

void SetNoDelay(Socket s) {
  BOOL one = TRUE;
  setsockopt(Sock(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

// Reads the calling thread's last Winsock error, so no other Winsock call may come between the
// failure and this.
int Failure() { return -LastSocketError(); }

int ConnectResult(int r) {
  if (r == 0) return 0;
  // This case is picked out before the general mapping, which would give EAGAIN, while a POSIX
  // connect under way reports EINPROGRESS.
  int err = WSAGetLastError();
  // A non-blocking connect under way says "would block" here.
  return err == WSAEWOULDBLOCK ? -EINPROGRESS : -MapSocketError(err);
}

// 1 when the socket is ready, 0 when the time passed, or minus an error number. A
// failed connect shows in the exception set only; it counts as writable.
int SelectOne(Socket s, bool for_write, int timeout_ms) {
  fd_set set, ex;
  FD_ZERO(&set);
  FD_ZERO(&ex);
  FD_SET(Sock(s), &set);
  if (for_write) FD_SET(Sock(s), &ex);
  // Splits the time into seconds and microseconds: 2500 ms gives 2 and 500000. For a negative
  // timeout the value is not used, as select then gets a null pointer and waits without limit.
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  // Winsock ignores the first argument. Sets that are not wanted are passed as null, and a socket
  // found in either set makes the result positive.
  int r = select(0, for_write ? nullptr : &set, for_write ? &set : nullptr, for_write ? &ex : nullptr,
                 timeout_ms < 0 ? nullptr : &tv);
  if (r == SOCKET_ERROR) return Failure();
  return r > 0 ? 1 : 0;
}

}  // namespace

bool IsOutOfDescriptors(int negative_errno) {
  int e = -negative_errno;
  return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
}

StreamError ClassifyStreamError(int negative_errno) {
  switch (-negative_errno) {
    // Numbers arrive here already mapped, WSAEWOULDBLOCK as EAGAIN and WSAESHUTDOWN as EPIPE, so
    // no Winsock code needs a case.
    case EAGAIN:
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
  // Must precede the socket call, which fails before WSAStartup; once Winsock is running this
  // costs little.
  EnsureWinsock();
  // The no-inherit flag does the work of close-on-exec. The overlapped flag matches what plain
  // socket() gives, and the send and receive timeouts depend on it.
  SOCKET s = WSASocketW(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return Failure();
  SetNoDelay(static_cast<Socket>(s));
  return static_cast<int>(s);
}

int ConnectStream4(Socket s, uint32_t addr, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(addr);
  sa.sin_port = htons(port);
  return ConnectResult(connect(Sock(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa));
}

int ConnectStream6(Socket s, const uint8_t addr[16], uint16_t port) {
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  std::memcpy(&sa.sin6_addr, addr, 16);
  sa.sin6_port = htons(port);
  return ConnectResult(connect(Sock(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa));
}

int ListenStream(Socket s, uint32_t addr, uint16_t port, int backlog, const char** failed_step) {
  // Exclusive use: with address reuse another process could bind the same port and take
  // the connections over. A port left in TIME_WAIT by an earlier listener may refuse the
  // bind for a while.
  BOOL one = TRUE;
  // This too has to be set before bind to have an effect.
  if (setsockopt(Sock(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
                 sizeof one) != 0) {
    *failed_step = "setsockopt";
    return Failure();
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(addr);
  sa.sin_port = htons(port);
  if (bind(Sock(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    *failed_step = "bind";
    return Failure();
  }
  if (listen(Sock(s), backlog) != 0) {
    *failed_step = "listen";
    return Failure();
  }
  return 0;
}

int AcceptStream(Socket s, uint32_t* peer_addr, uint16_t* peer_port) {
  sockaddr_in sa{};
  int len = sizeof sa;
  // In Winsock the new socket takes over the listener's non-blocking mode, unlike accept4 on
  // Linux.
  SOCKET c = accept(Sock(s), reinterpret_cast<sockaddr*>(&sa), &len);
  if (c == INVALID_SOCKET) return Failure();
  // accept has no flag for this, so inheritance by child processes is turned off as a step of its
  // own.
  SetHandleInformation(reinterpret_cast<HANDLE>(c), HANDLE_FLAG_INHERIT, 0);
  SetNoDelay(static_cast<Socket>(c));
  *peer_addr = sa.sin_family == AF_INET ? ntohl(sa.sin_addr.s_addr) : 0;
  *peer_port = sa.sin_family == AF_INET ? ntohs(sa.sin_port) : 0;
  return static_cast<int>(c);
}

int LocalStreamPort(Socket s) {
  sockaddr_in sa{};
  int len = sizeof sa;
  // On a socket not yet bound Winsock fails with WSAEINVAL, giving -EINVAL, where POSIX would
  // report port 0.
  if (getsockname(Sock(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return Failure();
  return ntohs(sa.sin_port);
}

int SendStream(Socket s, const ConstBuf* parts, int count) {
  WSABUF bufs[8];
  // The same limit of eight pieces as on POSIX; the returned count tells the caller how far the
  // send got.
  if (count > 8) count = 8;
  for (int i = 0; i < count; ++i) {
    bufs[i].buf = static_cast<char*>(const_cast<void*>(parts[i].data));
    bufs[i].len = static_cast<ULONG>(parts[i].len);
  }
  DWORD sent = 0;
  // With no overlapped structure the call completes before it returns, so sent is filled in and
  // the array may live on the stack.
  if (WSASend(Sock(s), bufs, static_cast<DWORD>(count), &sent, 0, nullptr, nullptr) != 0) {
    return Failure();
  }
  return static_cast<int>(sent);
}

int RecvStream(Socket s, void* buf, size_t cap, bool dont_wait) {
  // Winsock has no per-call "don't wait": look first, then take what is there.
  if (dont_wait) {
    // A time of zero makes this a look without waiting. A connection closed by the peer counts as
    // readable, so the recv below then returns 0 rather than -EAGAIN.
    int ready = SelectOne(s, false, 0);
    if (ready < 0) return ready;
    if (ready == 0) return -EAGAIN;
  }
  int n = recv(Sock(s), static_cast<char*>(buf), static_cast<int>(cap), 0);
  return n != SOCKET_ERROR ? n : Failure();
}

int WaitStream(Socket s, bool for_write, int timeout_ms) { return SelectOne(s, for_write, timeout_ms); }

int PendingStreamError(Socket s) {
  int err = 0;
  int len = sizeof err;
  if (getsockopt(Sock(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) {
    return LastSocketError();
  }
  // SO_ERROR holds a raw Winsock code, so it is mapped before the caller compares it with errno
  // values; the result stays positive.
  return err == 0 ? 0 : MapSocketError(err);
}

// Winsock takes these timeouts in milliseconds.
void SetStreamRecvTimeout(Socket s, int seconds) {
  // 5 seconds become 5000; zero means no time limit.
  DWORD ms = static_cast<DWORD>(seconds) * 1000;
  setsockopt(Sock(s), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

void SetStreamSendTimeout(Socket s, int seconds) {
  DWORD ms = static_cast<DWORD>(seconds) * 1000;
  setsockopt(Sock(s), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

int SetStreamNonBlocking(Socket s) {
  // FIONBIO sets this one mode by itself, so there are no other flags to read and keep.
  u_long on = 1;
  return ioctlsocket(Sock(s), FIONBIO, &on) == 0 ? 0 : Failure();
}

void ShutdownStream(Socket s) { shutdown(Sock(s), SD_BOTH); }
void ShutdownStreamRead(Socket s) { shutdown(Sock(s), SD_RECEIVE); }
// A socket is not a C runtime descriptor here, so close() would not release it.
void CloseStream(Socket s) { closesocket(Sock(s)); }

}  // namespace fennet::plat
