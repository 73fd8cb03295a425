/*
 * Moves bytes over stream sockets under an overall deadline, through partial transfers,
 * interruptions and sockets that are not ready. The sends all go through SendParts and the counted
 * receives through sock_recv_some_within, while http_read_head has its own loop because it looks
 * for a terminator instead of a length. Each loop works out the time left, tries the socket, and
 * on would-block waits at most 100 ms before looking again.
 */
#include "fennet/src/sock_io.h"

#include "fennet/include/fennet.h"
#include "fennet/plat/stream_socket.h"
#include "fennet/src/clock.h"
#include "fennet/src/ws_upgrade.h"

namespace {

using fennet::plat::StreamError;

// Milliseconds left before the deadline budget after start, or -1 when passed.
int Left(uint32_t start, uint32_t budget = kSockDeadlineMs) {
  // Subtracting before the signed cast survives a wrap of the clock: start 0xFFFFFFF0 and now 0x10
  // give 32 ms. At exactly the budget the result is 0, which still allows one more attempt.
  int32_t elapsed = static_cast<int32_t>(arq_clock_ms() - start);
  return elapsed > static_cast<int32_t>(budget) ? -1 : static_cast<int>(budget) - elapsed;
}

}  // namespace

namespace {

// Sets *started once a byte has left, which tells sock_send_parts whether a failure cut a frame
// short. On each pass parts[first] is the first part with unsent bytes.
int SendParts(fennet::Socket s, fennet::plat::ConstBuf* parts, int count, bool* started) {
  uint32_t start = arq_clock_ms();
  int first = 0;
  while (first < count && parts[first].len == 0) ++first;
  while (first < count) {
    int left = Left(start);
    if (left < 0) return ARQ_ERR_SOCK_TIMEOUT;
    int n = fennet::plat::SendStream(s, parts + first, count - first);
    // A send of 0 carries no error code, so the socket is asked for a pending one; without one,
    // the pause keeps the loop from spinning.
    if (n == 0) {
      if (fennet::plat::PendingStreamError(s) != 0) return ARQ_ERR_SOCK_CLOSED;
      arq_sleep_ms(40);
      continue;
    }
    if (n < 0) {
      StreamError kind = fennet::plat::ClassifyStreamError(n);
      if (kind == StreamError::kWouldBlock) {
        fennet::plat::WaitStream(s, true, left < 100 ? left : 100);
        continue;
      }
      if (kind == StreamError::kInterrupted) continue;
      return n;
    }
    *started = true;
    size_t sent = static_cast<size_t>(n);
    // With parts of 10 and 100 bytes and n = 30, the first is dropped, sent falls to 20, and the
    // second goes on at offset 20 with 80 left. The >= also drops empty parts once sent is 0.
    while (first < count && sent >= parts[first].len) {
      sent -= parts[first].len;
      ++first;
    }
    if (first < count) {
      parts[first].data = static_cast<const char*>(parts[first].data) + sent;
      parts[first].len -= sent;
    }
  }
  return 0;
}

}  // namespace

int sock_send_parts(fennet::Socket s, fennet::plat::ConstBuf* parts, int count) {
  bool started = false;
  int r = SendParts(s, parts, count, &started);
  // Bytes after a cut-off frame would be read as its rest: the stream ends here, and
  // its reader sees that.
  if (r != 0 && started) fennet::plat::ShutdownStream(s);
  return r;
}

int sock_recv_exact(fennet::Socket s, void* buf, int count, bool nonblocking) {
  return sock_recv_exact_within(s, buf, count, nonblocking, arq_clock_ms(), kSockDeadlineMs, nullptr);
}

// Stops as soon as min is reached, so bytes beyond it come only from the receive that reached it:
// with min 2 and cap 100, a first receive of 60 returns 60.
int sock_recv_some_within(fennet::Socket s, void* buf, int min, int cap, bool nonblocking, uint32_t start,
                          uint32_t budget_ms, const std::atomic<bool>* stop) {
  auto dst = static_cast<char*>(buf);
  int have = 0;
  while (have < min) {
    int left = Left(start, budget_ms);
    // stop is looked at only between attempts; the 100 ms cap on the wait below bounds how long
    // setting it goes unnoticed there.
    if (left < 0 || (stop != nullptr && stop->load())) return ARQ_ERR_SOCK_TIMEOUT;
    // Only the first byte may be missed without waiting. Returning would-block later would lose
    // the bytes already taken and put the reader out of step with the stream.
    int n = fennet::plat::RecvStream(s, dst + have, static_cast<size_t>(cap - have), nonblocking && have == 0);
    if (n == 0) return ARQ_ERR_SOCK_CLOSED;
    if (n > 0) {
      have += n;
      continue;
    }
    switch (fennet::plat::ClassifyStreamError(n)) {
      case StreamError::kWouldBlock:
        if (nonblocking && have == 0) return ARQ_ERR_SOCK_WOULDBLOCK;
        fennet::plat::WaitStream(s, false, left < 100 ? left : 100);
        break;
      case StreamError::kInterrupted:
        break;
      case StreamError::kReset:
        return ARQ_ERR_SOCK_RESET;
      case StreamError::kOther:
        return n;
    }
  }
  return have;
}

int sock_recv_exact_within(fennet::Socket s, void* buf, int count, bool nonblocking, uint32_t start,
                           uint32_t budget_ms, const std::atomic<bool>* stop) {
  // A zero count succeeds without touching the socket, so a closed peer is not noticed here.
  if (count <= 0) return 0;
  // min and cap are both count, so success means exactly count bytes and nothing of the next
  // message is taken.
  int r = sock_recv_some_within(s, buf, count, count, nonblocking, start, budget_ms, stop);
  return r < 0 ? r : 0;
}

int sock_send_all(fennet::Socket s, const void* data, int len) {
  if (len <= 0) return 0;
  fennet::plat::ConstBuf part{data, static_cast<size_t>(len)};
  return sock_send_parts(s, &part, 1);
}

int sock_send_frame(fennet::Socket s, const void* header, int header_len, const void* payload, int len) {
  // A negative length becomes 0 here; cast directly to size_t it would turn into a huge one.
  fennet::plat::ConstBuf parts[2] = {{header, static_cast<size_t>(header_len > 0 ? header_len : 0)},
                                     {payload, static_cast<size_t>(len > 0 ? len : 0)}};
  return sock_send_parts(s, parts, 2);
}

int http_read_head(fennet::Socket s, char* buf, int cap, int* head_len, int* received) {
  int have = 0;
  uint32_t start = arq_clock_ms();
  for (;;) {
    int left = Left(start);
    if (left < 0) return ARQ_ERR_SOCK_TIMEOUT;
    // The buffer is full and no terminator was found in it.
    if (have >= cap) return ARQ_ERR_SOCK_CLOSED;
    int n = fennet::plat::RecvStream(s, buf + have, static_cast<size_t>(cap - have), false);
    if (n == 0) return ARQ_ERR_SOCK_CLOSED;
    if (n < 0) {
      StreamError kind = fennet::plat::ClassifyStreamError(n);
      if (kind == StreamError::kWouldBlock) {
        fennet::plat::WaitStream(s, false, left < 100 ? left : 100);
        continue;
      }
      if (kind == StreamError::kInterrupted) continue;
      // Unlike the counted receives, resets and other errors share one code here.
      return ARQ_ERR_SOCK_RECV;
    }
    // The end may straddle the previous receive.
    int from = have > 3 ? have - 3 : 0;
    // Stepping back three bytes is enough for a four-byte terminator: with 50 bytes held, the
    // search restarts at 47. The offset found counts from there, so from is added back for
    // *head_len.
    have += n;
    size_t end = fennet::FindHeadEnd(buf + from, static_cast<size_t>(have - from));
    if (end != 0) {
      *head_len = from + static_cast<int>(end);
      *received = have;
      return 0;
    }
  }
}

void sock_set_rcvtimeo(fennet::Socket s, int seconds) { fennet::plat::SetStreamRecvTimeout(s, seconds); }
void sock_set_sndtimeo(fennet::Socket s, int seconds) { fennet::plat::SetStreamSendTimeout(s, seconds); }
int arq_set_nonblocking(fennet::Socket s) { return fennet::plat::SetStreamNonBlocking(s) == 0 ? 0 : -1; }
