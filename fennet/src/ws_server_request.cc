/*
 * Sorts the first bytes of a stream connection into upgrade request, raw hello or refusal, and
 * reads an upgrade's id and framing from its query, keeping nothing so that a caller can scan a
 * growing buffer again.
 */
#include "fennet/src/ws_server_request.h"

#include <cstring>

#include "fennet/src/http_query.h"
#include "fennet/src/ws_upgrade.h"

namespace fennet {

RequestScan ScanRequestBytes(const char* buf, size_t len) {
  if (len < 4) return {RequestKind::kNeedMore, 0};
  if (std::memcmp(buf, "GET", 3) == 0) {
    size_t end = FindHeadEnd(buf, len);
    return end == 0 ? RequestScan{RequestKind::kNeedMore, 0} : RequestScan{RequestKind::kUpgrade, end};
  }
  // A raw hello must be exactly 20 bytes: 12 ask for more, 21 are refused.
  if (len == kRawHelloSize) return {RequestKind::kRawHello, kRawHelloSize};
  return {len < kRawHelloSize ? RequestKind::kNeedMore : RequestKind::kRefused, 0};
}

int ReadQueryIdentity(const char* request, size_t len, uint32_t* id, int* framing) {
  char key[20], version[20];
  int has_key = http_query_param(request, len, "key", key, sizeof key);
  int has_version = http_query_param(request, len, "version", version, sizeof version);
  if (has_key < 0 || has_version < 0) return -1;
  // Zero means the value was found, so one missing parameter is enough for the defaults.
  if (has_key != 0 || has_version != 0) {
    *id = 0;
    *framing = 1;
    return 0;
  }
  int32_t v = ParseSigned32(version);
  if (v != 1 && v != 2) return -1;
  *id = ParseConnId(key);
  *framing = v;
  return 0;
}

}  // namespace fennet
