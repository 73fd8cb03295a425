// Reads websocket frames off one stream connection: data frames give their payload,
// a ping is answered with a pong, a pong is skipped and a close frame is answered with
// a close frame carrying the peer's status code and ends the reading.
// One reader per connection, used by the one thread that reads it at the time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fennet/src/ws_format.h"

namespace fennet {

// What the reader needs from the socket.
class StreamIo {
 public:
  virtual ~StreamIo() = default;
  // Exactly n bytes: 0, or a socket routine code. With nonblocking set it gives -1004
  // only when no byte was taken; once bytes came it waits for the rest.
  virtual int RecvExact(void* buf, size_t n, bool nonblocking) = 0;
  // One whole unmasked frame: 0, or a socket routine code.
  virtual int SendFrame(uint8_t opcode, const void* payload, size_t n) = 0;
};

class WsFrameReader {
 public:
  // max_frame: the largest frame payload taken; a longer one ends the reading.
  WsFrameReader(StreamIo* io, uint64_t max_frame) : io_(io), max_frame_(max_frame) {}

  // Exactly n bytes of data payload joined across frames (framing 1). 0 or a code;
  // -1004 only when nonblocking and nothing of a new frame was waiting.
  int ReadData(void* buf, size_t n, bool nonblocking);
  // One message: a data frame and its continuations, joined (framing 2). Its length,
  // kErrFrameTooLarge when it exceeds cap, or another code.
  int ReadMessage(void* buf, size_t cap, bool nonblocking);

 private:
  // Reads frame headers until a data frame starts; control frames are dealt with here.
  int NextDataFrame(bool nonblocking, ws_format::FrameHeader* out);
  int ReadPayload(uint8_t* dst, size_t n);

  StreamIo* io_;
  uint64_t max_frame_;
  uint64_t remaining_ = 0;  // payload bytes left in the current data frame
  uint64_t offset_ = 0;     // position in the current frame, for the masking key
  bool masked_ = false;
  uint8_t mask_[4] = {};
};

}  // namespace fennet
