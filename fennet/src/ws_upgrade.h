// The server side of the websocket upgrade: the parsed request, its parser, and the
// 101 reply with its accept value. No state between calls and no I/O; a handshake
// record belongs to the one thread that runs its handshake.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int32_t { kWsStateReset = 240, kWsStateRefused = 241, kWsStateIncomplete = 242, kWsStateAccepted = 243 };

// Strings are owned by the record, zero-terminated, or null.
struct WsHandshake {
  char* host = nullptr;
  char* origin = nullptr;
  char* key = nullptr;
  char* path = nullptr;
  int32_t state = kWsStateReset;
};

// 243 accepted, 241 refused (stored in state), 242 incomplete (the record untouched).
// Reads only the len bytes of buf.
int ws_parse_upgrade(const char* buf, size_t len, WsHandshake* hs);
// The 101 reply for the record's key into buf; 0 and its length in *reply_len, or -1
// without a key or when it does not fit cap.
int ws_build_accept_reply(const WsHandshake* hs, char* buf, size_t cap, int* reply_len);
// A new copy of the text up to the next CR LF or end.
char* ws_dup_header_value(const char* text, const char* end);
// Frees the strings, sets them to null and the state to 240.
void ws_handshake_free(WsHandshake* hs);

namespace fennet {

// The accept value for a client key: base64 of the SHA-1 of the key and the GUID.
void WsAcceptValue(const char* key, size_t key_len, char out[29]);
// Offset just past the first CR LF CR LF in the len bytes, or 0 when there is none.
size_t FindHeadEnd(const char* buf, size_t len);

}  // namespace fennet
