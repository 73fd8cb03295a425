// Loopback TCP for the stream tests, through the platform's stream sockets, so the
// same tests run on Linux and on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fennet_test {

// Listening on 127.0.0.1, an ephemeral port.
struct TcpListener {
  TcpListener();
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  // The accepted socket, or negative.
  int Accept();
  int fd = -1;
  uint16_t port = 0;
};

// The whole of bytes, or false.
bool SendAll(int sock, const std::string& bytes);
// Up to n bytes: fewer when the peer closes or an error comes first.
std::string RecvUpTo(int sock, size_t n);
// Closes with a reset instead of the orderly end.
void ResetAndClose(int sock);
// Broken-pipe signals back at their default where the system has them, so a send that
// would raise one ends the test program.
void DefaultBrokenPipeSignal();

// A connected loopback pair: a is ours (with the library's 10-second timeouts), b plays
// the peer.
struct TcpPair {
  TcpPair();
  ~TcpPair();
  TcpPair(const TcpPair&) = delete;
  TcpPair& operator=(const TcpPair&) = delete;
  void PeerSend(const std::string& s);
  void PeerClose();
  void PeerReset();
  std::string PeerRecv(size_t n) { return RecvUpTo(b, n); }
  int a = -1, b = -1;
};

}  // namespace fennet_test
