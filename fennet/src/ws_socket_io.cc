#include "fennet/src/ws_socket_io.h"

#include <cstring>

#include "fennet/src/clock.h"
#include "fennet/src/sock_io.h"
#include "fennet/src/ws_format.h"

namespace fennet {

int WsSocketIo::RecvExact(void* buf, size_t n, bool nonblocking) {
  auto dst = static_cast<char*>(buf);
  size_t from_pending = pending() < n ? pending() : n;
  if (from_pending > 0) {
    std::memcpy(dst, pending_.data() + taken_, from_pending);
    taken_ += from_pending;
    if (taken_ == pending_.size()) {
      pending_.clear();
      taken_ = 0;
    }
    nonblocking = false;
  }
  if (from_pending == n) return 0;
  uint32_t start = shared_deadline_ ? start_ : arq_clock_ms();
  uint32_t budget = shared_deadline_ ? budget_ms_ : kSockDeadlineMs;
  return sock_recv_exact_within(sock_, dst + from_pending, static_cast<int>(n - from_pending), nonblocking,
                                start, budget, stop_);
}

int WsSocketIo::SendFrame(uint8_t opcode, const void* payload, size_t n) {
  uint8_t header[10];
  int header_len = 0;
  ws_frame_header(header, &header_len, n, opcode);
  std::unique_lock<std::mutex> lock;
  if (send_mutex_ != nullptr) lock = std::unique_lock<std::mutex>(*send_mutex_);
  return sock_send_frame(sock_, header, header_len, payload, static_cast<int>(n));
}

}  // namespace fennet
