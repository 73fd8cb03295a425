// A stream peer written by hand for the service tests: plain TCP from a chosen loopback
// address, sending exactly the bytes it is given.
#pragma once

#include <cstdint>
#include <string>

namespace stream_test {

class RawStreamClient {
 public:
  // Connects from the IPv4 address from (host order; 0: any) to 127.0.0.1:port.
  explicit RawStreamClient(uint16_t port, uint32_t from = 0);
  ~RawStreamClient();
  RawStreamClient(const RawStreamClient&) = delete;
  RawStreamClient& operator=(const RawStreamClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool Send(const std::string& bytes);
  // Exactly n bytes, or fewer when the peer closed or 10 seconds passed.
  std::string Recv(size_t n);
  // The peer closed (end of stream or reset) within the time, whatever it sent before.
  bool WaitClosed(int timeout_ms = 15000);
  // Bytes or the end of the stream are waiting within the time.
  bool Readable(int timeout_ms);
  void Close();

 private:
  int fd_ = -1;
};

// The 20-byte hello with the built-in connect token.
std::string Hello(uint32_t id);
// The built-in accept token.
std::string AcceptToken();
// A framing-1 message: the 8-byte header, then the payload; len_field replaces the
// announced length when not negative.
std::string Framed(const std::string& payload, int64_t len_field = -1);
// An upgrade request with the given query (none when empty), ending with the empty line.
std::string UpgradeRequest(const std::string& query);
// A final unmasked frame, binary unless another opcode is given, or a masked one with a
// fixed key.
std::string WsFrame(const std::string& payload, bool masked = false, uint8_t opcode = 0x02);

}  // namespace stream_test
