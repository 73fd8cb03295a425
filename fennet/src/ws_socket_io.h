// The frame reader's view of a stream socket: bytes already received past an upgrade
// head are handed out first, then the socket routines take over. Pongs are sent under
// the connection's send mutex so they never fall between another sender's frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "fennet/plat/env.h"
#include "fennet/src/ws_reader.h"

namespace fennet {

class WsSocketIo final : public StreamIo {
 public:
  // send_mutex may be null when nobody else sends on the socket.
  WsSocketIo(Socket s, std::mutex* send_mutex) : sock_(s), send_mutex_(send_mutex) {}

  // Bytes that arrived behind the upgrade head, to be read before the socket.
  void Keep(const char* data, size_t len) { pending_.append(data, len); }
  size_t pending() const { return pending_.size() - taken_; }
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
  Socket sock_;
  std::mutex* send_mutex_;
  std::string pending_;
  size_t taken_ = 0;
  const std::atomic<bool>* stop_ = nullptr;
  bool shared_deadline_ = false;
  uint32_t start_ = 0;
  uint32_t budget_ms_ = 0;
};

}  // namespace fennet
