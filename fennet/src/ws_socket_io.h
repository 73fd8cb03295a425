// The frame reader's view of a stream socket: bytes already received past an upgrade
// head are handed out first, then the socket routines take over. Small reads take
// whatever the socket holds (up to kReadAhead bytes) in one receive and are served from
// that, so a stream of small frames costs one receive per batch instead of several per
// frame. Pongs are sent under
// the connection's send mutex so they never fall between another sender's frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "fennet/plat/env.h"
#include "fennet/src/ws_reader.h"

namespace fennet {

class WsSocketIo final : public StreamIo {
 public:
  static constexpr size_t kReadAhead = 16384;

  // send_mutex may be null when nobody else sends on the socket.
  WsSocketIo(Socket s, std::mutex* send_mutex) : sock_(s), send_mutex_(send_mutex) {}

  // Bytes that arrived behind the upgrade head, to be read before the socket.
  void Keep(const char* data, size_t len);
  // Bytes received and not yet read: whoever waits for the socket to become readable
  // must look here first.
  size_t pending() const { return end_ - begin_; }
  // Every read ends at once when *stop is set (null: never).
  void SetStop(const std::atomic<bool>* stop) { stop_ = stop; }
  // Until cleared, all reads share one deadline budget_ms after start instead of one
  // each.
  void SetSharedDeadline(uint32_t start, uint32_t budget_ms) {
    shared_deadline_ = true;
    start_ = start;
    budget_ms_ = budget_ms;
  }
  void ClearSharedDeadline() { shared_deadline_ = false; }

  int RecvExact(void* buf, size_t n, bool nonblocking) override;
  int SendFrame(uint8_t opcode, const void* payload, size_t n) override;

 private:
  // Room for at least n bytes behind the pending ones.
  void Reserve(size_t n);

  Socket sock_;
  std::mutex* send_mutex_;
  std::unique_ptr<char[]> buf_;
  size_t cap_ = 0, begin_ = 0, end_ = 0;
  const std::atomic<bool>* stop_ = nullptr;
  bool shared_deadline_ = false;
  uint32_t start_ = 0;
  uint32_t budget_ms_ = 0;
};

}  // namespace fennet
