/*
 * Builds connected TCP sockets within one process and moves byte strings over them for the tests.
 * A pair is made by connecting to a temporary listener and accepting the other end; the listener
 * closes when the constructor returns, while both ends live on. The send and receive helpers loop
 * because one stream call may handle just part of the bytes.
 */
#include "tests/fennet/tcp_pair.h"

#if defined(_WIN32)
#include <winsock2.h>
using NativeSocket = SOCKET;
#else
#include <signal.h>
#include <sys/socket.h>
using NativeSocket = int;
#endif

#include <gtest/gtest.h>

#include "fennet/plat/stream_socket.h"
#include "fennet/src/sock_io.h"

namespace fennet_test {

namespace plat = fennet::plat;

constexpr uint32_t kLoopback = 0x7F000001;

// Failures are reported with EXPECT, since ASSERT cannot be used in a constructor; without a bound
// port, port is 0.
TcpListener::TcpListener() {
  fd = plat::OpenStream(false);
  const char* step = nullptr;
  EXPECT_EQ(plat::ListenStream(fd, kLoopback, 0, 4, &step), 0) << (step ? step : "");
  int p = plat::LocalStreamPort(fd);
  EXPECT_GT(p, 0);
  port = static_cast<uint16_t>(p > 0 ? p : 0);
}

TcpListener::~TcpListener() {
  if (fd >= 0) plat::CloseStream(fd);
}

int TcpListener::Accept() {
  uint32_t addr = 0;
  uint16_t from = 0;
  return plat::AcceptStream(fd, &addr, &from);
}

bool SendAll(int sock, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    plat::ConstBuf part{bytes.data() + done, bytes.size() - done};
    int n = plat::SendStream(sock, &part, 1);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string RecvUpTo(int sock, size_t n) {
  std::string out(n, '\0');
  size_t have = 0;
  while (have < n) {
    int r = plat::RecvStream(sock, out.data() + have, n - have, false);
    if (r <= 0) break;
    have += static_cast<size_t>(r);
  }
  out.resize(have);
  return out;
}

void ResetAndClose(int sock) {
  // Lingering switched on with a zero time makes the close drop unsent data and send a reset.
  linger l{};
  l.l_onoff = 1;
  l.l_linger = 0;
  setsockopt(static_cast<NativeSocket>(sock), SOL_SOCKET, SO_LINGER,
             reinterpret_cast<const char*>(&l), sizeof l);
  plat::CloseStream(sock);
}

void DefaultBrokenPipeSignal() {
#if !defined(_WIN32)
  signal(SIGPIPE, SIG_DFL);
#endif
}

TcpPair::TcpPair() {
  TcpListener l;
  a = plat::OpenStream(false);
  EXPECT_EQ(plat::ConnectStream4(a, kLoopback, l.port), 0);
  b = l.Accept();
  EXPECT_GE(b, 0);
  // as every stream socket of the library has them, so a lost byte fails the test
  sock_set_rcvtimeo(a, 10);
  sock_set_sndtimeo(a, 10);
}

TcpPair::~TcpPair() {
  if (a >= 0) plat::CloseStream(a);
  if (b >= 0) plat::CloseStream(b);
}

// ASSERT_TRUE ends this method, not the calling test, though the failure is recorded.
void TcpPair::PeerSend(const std::string& s) { ASSERT_TRUE(SendAll(b, s)); }

void TcpPair::PeerClose() {
  plat::CloseStream(b);
  // Keeps the destructor from closing the same handle twice.
  b = -1;
}

void TcpPair::PeerReset() {
  ResetAndClose(b);
  b = -1;
}

}  // namespace fennet_test
