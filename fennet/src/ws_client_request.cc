/*
 * Composes an HTTP upgrade request in two steps: the request line goes into a local buffer, then
 * that line and the headers are printed into the caller's buffer. Text that could break out of its
 * place is refused before out is touched.
 */
#include "fennet/src/ws_client_request.h"

#include <cstdio>
#include <cstring>

namespace fennet {

namespace {

bool Holds(const char* text, const char* chars) { return std::strpbrk(text, chars) != nullptr; }

}  // namespace

int ws_compose_request(char* out, size_t cap, const WsRequestArgs& args) {
  const char* host = args.host ? args.host : "";
  const char* key = args.key ? args.key : kWsDefaultClientKey;
  if (Holds(host, "\r\n") || Holds(key, "\r\n")) return -1;
  char line[kWsRequestCapacity];
  if (args.query_form) {
    const char* extra = args.extra && args.extra[0] ? args.extra : "TEST=true";
    // A blank would end the request target early, and a CR or LF would end the request line.
    if (Holds(extra, "\r\n \t")) return -1;
    uint32_t timeout = args.timeout == 0 ? 10 : args.timeout;
    int n = std::snprintf(line, sizeof line, "GET /index.html?key=%u&version=%d&timeout=%u&%s HTTP/1.1",
                          args.id, 2, timeout, extra);
    if (n < 0 || static_cast<size_t>(n) >= sizeof line) return -1;
  } else {
    std::snprintf(line, sizeof line, "GET /index.html HTTP/1.1");
  }
  int n = std::snprintf(out, cap,
                        "%s\r\n"
                        "Connection: Upgrade\r\n"
                        "Host: %s\r\n"
                        "Origin: null\r\n"
                        "Sec-WebSocket-Extensions: x-webkit-deflate-frame\r\n"
                        "Sec-WebSocket-Key: %s\r\n"
                        "Sec-WebSocket-Version: 13\r\n"
                        "Upgrade: websocket\r\n"
                        "clientid: %u\r\n"
                        "\r\n",
                        line, host, key, args.id);
  // snprintf returns the length it wanted without the closing NUL, so n equal to cap is already
  // cut: a 300-byte request needs a cap of 301.
  if (n < 0 || static_cast<size_t>(n) >= cap) return -1;
  return n;
}

}  // namespace fennet
