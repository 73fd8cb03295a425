// Bytes from a stream peer: as websocket frames read both ways (joined data, whole
// messages), and as an upgrade request with its query parameters. Nothing may read
// outside its input or write outside its buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fennet/src/http_query.h"
#include "fennet/src/ws_reader.h"
#include "fennet/src/ws_server_request.h"
#include "fennet/src/ws_upgrade.h"

namespace {

class Bytes : public fennet::StreamIo {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int RecvExact(void* buf, size_t n, bool nonblocking) override {
    if (at_ == size_) return nonblocking ? -1004 : -1002;
    if (size_ - at_ < n) return -1002;
    std::memcpy(buf, data_ + at_, n);
    at_ += n;
    return 0;
  }
  int SendFrame(uint8_t, const void*, size_t n) override {
    if (n > 125) std::abort();  // a pong carries a control frame's payload
    return 0;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

void Frames(const uint8_t* data, size_t size) {
  {
    Bytes io(data, size);
    fennet::WsFrameReader reader(&io, 4096);
    std::vector<char> buf(1000);
    for (int i = 0; i < 1000 && reader.ReadMessage(buf.data(), buf.size(), true) >= 0; ++i) {
    }
  }
  {
    Bytes io(data, size);
    fennet::WsFrameReader reader(&io, 4096);
    char buf[13];
    for (int i = 0; i < 1000 && reader.ReadData(buf, 1 + i % sizeof buf, true) == 0; ++i) {
    }
  }
}

void Upgrade(const uint8_t* data, size_t size) {
  // Exactly size bytes on the heap, so that a read past them is caught.
  std::vector<char> text(data, data + size);
  WsHandshake hs;
  if (ws_parse_upgrade(text.data(), text.size(), &hs) == kWsStateAccepted) {
    char reply[5120];
    int len = 0;
    if (ws_build_accept_reply(&hs, reply, sizeof reply, &len) != 0) std::abort();
  }
  ws_handshake_free(&hs);
  fennet::RequestScan scan = fennet::ScanRequestBytes(text.data(), text.size());
  if (scan.head_len > text.size()) std::abort();
  uint32_t id = 0;
  int framing = 0;
  if (fennet::ReadQueryIdentity(text.data(), text.size(), &id, &framing) == 0 && framing != 1 && framing != 2) {
    std::abort();
  }
  for (const char* name : {"key", "version", "timeout"}) {
    char value[20];
    if (http_query_param(text.data(), text.size(), name, value, sizeof value) == 0) {
      fennet::ParseConnId(value);
      fennet::ParseSigned32(value);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Frames(data, size);
  Upgrade(data, size);
  return 0;
}
