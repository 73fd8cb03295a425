#include "fennet/src/kcp_conversation.h"

#include <cstring>

#include "fennet/src/connection.h"
#include "fennet/src/kcp_format.h"
#include "fennet/src/kcp_transport.h"

namespace {

bool Earlier(uint32_t ts, uint32_t than) { return static_cast<int32_t>(ts - than) < 0; }

bool Belongs(ArqConnection* conn, const kcp_format::Header& h) {
  if (h.cmd == kcp_format::kCmdAck) {
    if (Earlier(h.ts, conn->first_ts)) return false;
    conn->heard_back = 1;
    return true;
  }
  if (h.cmd != kcp_format::kCmdPush && h.cmd != kcp_format::kCmdWindowAsk &&
      h.cmd != kcp_format::kCmdWindowTell) {
    return true;  // the engine refuses it
  }
  if (conn->peer_ts_known) return !Earlier(h.ts, conn->peer_first_ts);
  // The accept, the peer's first segment, once the peer has shown it heard our hello.
  if (!conn->heard_back || h.cmd != kcp_format::kCmdPush || h.sn != 0) return false;
  conn->peer_ts_known = 1;
  conn->peer_first_ts = h.ts;
  return true;
}

}  // namespace

int arq_kcp_screen_locked(ArqConnection* conn, const char* datagram, int len, char* out) {
  using kcp_format::kHeaderSize;
  int at = 0;
  int written = -1;  // nothing left out so far
  while (len - at >= kHeaderSize) {
    kcp_format::Header h = kcp_format::DecodeHeader(datagram + at);
    if (h.len > static_cast<uint32_t>(len - at - kHeaderSize)) break;
    int size = kHeaderSize + static_cast<int>(h.len);
    bool keep = Belongs(conn, h);
    if (!keep && written < 0) {
      std::memcpy(out, datagram, static_cast<size_t>(at));
      written = at;
    } else if (keep && written >= 0) {
      std::memcpy(out + written, datagram + at, static_cast<size_t>(size));
      written += size;
    }
    at += size;
  }
  if (written < 0) return len;
  // A malformed tail goes on as it came, for the engine to refuse.
  std::memcpy(out + written, datagram + at, static_cast<size_t>(len - at));
  return written + (len - at);
}

bool arq_kcp_hello_repeated_locked(const ArqConnection* conn) {
  const KcpControlBlock* block = kcp_tp_engine(conn);
  if (!conn->incoming || block == nullptr) return false;
  // Nothing received but the hello, read or not.
  if (block->rcv_nxt > 1 || block->nrcv_buf != 0 || block->nrcv_que > 1) return false;
  uint32_t queued = block->snd_nxt + block->nsnd_que;
  if (!conn->accept_sent) return queued == 0;
  // Nothing sent but the accept, and that not acknowledged.
  return queued == conn->accept_sn + 1 && static_cast<int32_t>(block->snd_una - conn->accept_sn) <= 0;
}
