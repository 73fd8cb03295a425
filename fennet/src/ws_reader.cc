#include "fennet/src/ws_reader.h"

namespace fennet {

using namespace ws_format;

int WsFrameReader::NextDataFrame(bool nonblocking, FrameHeader* out) {
  for (;;) {
    uint8_t head[kMaxHeaderSize];
    int r = io_->RecvExact(head, 2, nonblocking);
    if (r != 0) return r;
    int more = MissingHeaderBytes(head, 2);
    if (more > 0 && (r = io_->RecvExact(head + 2, static_cast<size_t>(more), false)) != 0) return r;
    FrameHeader h;
    r = DecodeFrameHeader(head, 2 + static_cast<size_t>(more), max_frame_, &h);
    if (r != 0) return r;
    if (!(h.opcode & 0x08)) {
      *out = h;
      return 0;
    }
    uint8_t body[125];
    size_t n = static_cast<size_t>(h.payload_length);
    if (n > 0 && (r = io_->RecvExact(body, n, false)) != 0) return r;
    if (h.masked) Unmask(body, n, h.mask, 0);
    if (h.opcode == kOpClose) {
      // The closing handshake's answer echoes the peer's status code; the caller then
      // closes the socket.
      io_->SendFrame(kOpClose, body, n >= 2 ? 2 : 0);
      return kErrPeerClosing;
    }
    if (h.opcode == kOpPing && (r = io_->SendFrame(kOpPong, body, n)) != 0) return r;
  }
}

int WsFrameReader::ReadPayload(uint8_t* dst, size_t n) {
  int r = io_->RecvExact(dst, n, false);
  if (r != 0) return r;
  if (masked_) Unmask(dst, n, mask_, offset_);
  offset_ += n;
  remaining_ -= n;
  return 0;
}

int WsFrameReader::ReadData(void* buf, size_t n, bool nonblocking) {
  auto dst = static_cast<uint8_t*>(buf);
  while (n > 0) {
    if (remaining_ == 0) {
      FrameHeader h;
      int r = NextDataFrame(nonblocking, &h);
      if (r != 0) return r;
      remaining_ = h.payload_length;
      offset_ = 0;
      masked_ = h.masked;
      for (int i = 0; i < 4; ++i) mask_[i] = h.mask[i];
      if (remaining_ == 0) continue;
    }
    // From here on reads wait, because the result has no way to report a partly filled buffer.
    nonblocking = false;
    size_t take = remaining_ < n ? static_cast<size_t>(remaining_) : n;
    int r = ReadPayload(dst, take);
    if (r != 0) return r;
    dst += take;
    n -= take;
  }
  return 0;
}

int WsFrameReader::ReadMessage(void* buf, size_t cap, bool nonblocking) {
  auto dst = static_cast<uint8_t*>(buf);
  size_t have = 0;
  bool first = true;
  for (;;) {
    FrameHeader h;
    int r = NextDataFrame(nonblocking && first, &h);
    if (r != 0) return r;
    // The first frame must not be a continuation and each later one must be.
    if (first != (h.opcode != kOpContinuation)) return kErrProtocol;
    first = false;
    // have never exceeds cap, so the subtraction cannot wrap: with cap 100 and have 60, a 41-byte
    // frame is refused.
    if (h.payload_length > cap - have) return kErrFrameTooLarge;
    remaining_ = h.payload_length;
    offset_ = 0;
    masked_ = h.masked;
    for (int i = 0; i < 4; ++i) mask_[i] = h.mask[i];
    size_t n = static_cast<size_t>(remaining_);
    if (n > 0 && (r = ReadPayload(dst + have, n)) != 0) return r;
    have += n;
    if (h.final) return static_cast<int>(have);
  }
}

}  // namespace fennet
