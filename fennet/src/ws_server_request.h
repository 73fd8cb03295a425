// What the server side of a stream connection makes of the first bytes it receives:
// a websocket upgrade request, a raw 20-byte hello, or neither; and the connection id
// and message framing that an upgrade's query carries. No state, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fennet {

inline constexpr size_t kRawHelloSize = 20;

enum class RequestKind { kNeedMore, kUpgrade, kRawHello, kRefused };

struct RequestScan {
  RequestKind kind;
  size_t head_len;  // kUpgrade: bytes up to and with the empty line; kRawHello: 20
};

// The len bytes received so far. A head may end anywhere; what follows it is the
// caller's to keep. More than 20 bytes that do not begin with "GET" are refused.
RequestScan ScanRequestBytes(const char* buf, size_t len);

// From the query of the request line: with both "key" and "version", id is the key
// and framing the version; otherwise id 0 and framing 1. 0, or -1 when refused: a
// version other than 1 or 2, or a value longer than 19 characters.
int ReadQueryIdentity(const char* request, size_t len, uint32_t* id, int* framing);

// The ids of the library's own records (listener, UDP), never a peer's.
inline bool IsReservedId(uint32_t id) { return id == 0xFFFFFFFFu || id == 0xFFFFFFFEu; }

}  // namespace fennet
