/*
 * Serves exact-length reads from a buffer that Keep and earlier reads have filled, and goes to the
 * socket only for what is missing. Pending bytes lie between begin_ and end_. Sending builds a
 * frame header and passes it on with the payload.
 */
#include "fennet/src/ws_socket_io.h"

#include <cstring>

#include "fennet/src/clock.h"
#include "fennet/src/sock_io.h"
#include "fennet/src/ws_format.h"

namespace fennet {

// Moves the pending bytes to the front before measuring the room, so the buffer grows only when
// its whole size is too small.
void WsSocketIo::Reserve(size_t n) {
  size_t have = pending();
  if (begin_ > 0) {
    std::memmove(buf_.get(), buf_.get() + begin_, have);
    begin_ = 0;
    end_ = have;
  }
  if (cap_ - end_ >= n) return;
  size_t cap = have + n > kReadAhead ? have + n : kReadAhead;
  std::unique_ptr<char[]> bigger(new char[cap]);
  if (have > 0) std::memcpy(bigger.get(), buf_.get(), have);
  buf_ = std::move(bigger);
  cap_ = cap;
}

void WsSocketIo::Keep(const char* data, size_t len) {
  if (len == 0) return;
  Reserve(len);
  std::memcpy(buf_.get() + end_, data, len);
  end_ += len;
}

int WsSocketIo::RecvExact(void* buf, size_t n, bool nonblocking) {
  auto dst = static_cast<char*>(buf);
  size_t take = pending() < n ? pending() : n;
  if (take > 0) {
    std::memcpy(dst, buf_.get() + begin_, take);
    begin_ += take;
    if (begin_ == end_) begin_ = end_ = 0;
    dst += take;
    n -= take;
    // Part of the request is already consumed, so giving up now would lose those bytes; the rest
    // is waited for.
    nonblocking = false;
  }
  if (n == 0) return 0;
  uint32_t start = shared_deadline_ ? start_ : arq_clock_ms();
  uint32_t budget = shared_deadline_ ? budget_ms_ : kSockDeadlineMs;
  // Large reads go straight into the caller's buffer.
  if (n >= kReadAhead)
    return sock_recv_exact_within(sock_, dst, static_cast<int>(n), nonblocking, start, budget, stop_);
  // The buffer is empty here, as n is still above 0. With 3 bytes pending and 10 asked, 7 are
  // missing; a receive of 50 puts 7 in dst and leaves 43 pending.
  Reserve(kReadAhead);
  int got = sock_recv_some_within(sock_, buf_.get(), static_cast<int>(n), static_cast<int>(cap_), nonblocking,
                                  start, budget, stop_);
  if (got < 0) return got;
  std::memcpy(dst, buf_.get(), n);
  begin_ = n;
  end_ = static_cast<size_t>(got);
  if (begin_ == end_) begin_ = end_ = 0;
  return 0;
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
