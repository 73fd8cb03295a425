#include "tests/fennet/raw_stream_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "fennet/src/settings.h"
#include "fennet/src/ws_format.h"

namespace stream_test {

RawStreamClient::RawStreamClient(uint16_t port, uint32_t from) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  if (from != 0) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(from);
    // Port 0 lets the system choose the source port. After a failed bind fd_ is -1 and the connect
    // below is skipped.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) Close();
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) Close();
}

RawStreamClient::~RawStreamClient() { Close(); }

void RawStreamClient::Close() {
  if (fd_ >= 0) close(fd_);
  // Makes a second Close, such as the destructor's after an explicit one, do nothing instead of
  // closing a number that may be in use again.
  fd_ = -1;
}

bool RawStreamClient::Send(const std::string& bytes) {
  size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE. One
    // call may take only part of the bytes.
    ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

std::string RawStreamClient::Recv(size_t n) {
  std::string out;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fd_ >= 0 && out.size() < n && std::chrono::steady_clock::now() < end) {
    pollfd p{fd_, POLLIN, 0};
    // Waits in slices of 100 ms, so that the deadline is checked again even when nothing arrives.
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[65536];
    // Asks for no more than is missing, so bytes behind the first n stay in the socket for the
    // next call.
    size_t want = n - out.size() < sizeof buf ? n - out.size() : sizeof buf;
    ssize_t got = recv(fd_, buf, want, 0);
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

bool RawStreamClient::WaitClosed(int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (fd_ >= 0 && std::chrono::steady_clock::now() < end) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    // What arrives before the end is read and dropped, since the end of the stream only shows once
    // the data ahead of it is gone.
    if (recv(fd_, buf, sizeof buf, 0) <= 0) return true;
  }
  return false;
}

bool RawStreamClient::Readable(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  return fd_ >= 0 && poll(&p, 1, timeout_ms) > 0;
}

std::string Hello(uint32_t id) {
  ArqSettings s = arq_default_settings();
  std::string out(reinterpret_cast<const char*>(s.connect_token.bytes), 16);
  // Lowest byte first: id 31 goes out as 1F 00 00 00.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((id >> (8 * i)) & 0xFF);
  return out;
}

std::string AcceptToken() {
  ArqSettings s = arq_default_settings();
  return std::string(reinterpret_cast<const char*>(s.accept_token.bytes), 16);
}

std::string Framed(const std::string& payload, int64_t len_field) {
  uint8_t header[ws_format::kMessageHeaderSize];
  ws_format::PutMessageHeader(header, static_cast<uint32_t>(len_field < 0 ? payload.size() : len_field));
  return std::string(reinterpret_cast<char*>(header), sizeof header) + payload;
}

std::string UpgradeRequest(const std::string& query) {
  return "GET /index.html" + (query.empty() ? std::string() : "?" + query) +
         " HTTP/1.1\r\nConnection: Upgrade\r\nHost: 127.0.0.1\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
         "Upgrade: websocket\r\n\r\n";
}

std::string WsFrame(const std::string& payload, bool masked, uint8_t opcode) {
  std::string out(1, static_cast<char>(0x80 | opcode));
  uint8_t mask_bit = masked ? 0x80 : 0;
  size_t n = payload.size();
  if (n <= 125) {
    out += static_cast<char>(mask_bit | n);
  } else if (n <= 65535) {
    out += static_cast<char>(mask_bit | 126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else {
    out += static_cast<char>(mask_bit | 127);
    for (int i = 7; i >= 0; --i) out += static_cast<char>((static_cast<uint64_t>(n) >> (8 * i)) & 0xFF);
  }
  const uint8_t key[4] = {0x37, 0xFA, 0x21, 0x3D};
  if (!masked) return out + payload;
  out.append(reinterpret_cast<const char*>(key), 4);
  for (size_t i = 0; i < n; ++i) out += static_cast<char>(payload[i] ^ key[i % 4]);
  return out;
}

}  // namespace stream_test
