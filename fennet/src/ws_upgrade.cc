/*
 * Turns a client's upgrade request into a handshake record and composes the reply to it. Parsing
 * waits for the whole head, takes the path from the request line, then walks the header lines and
 * keeps what the upgrade needs. The reply is built from the stored key, so it comes after an
 * accepted parse. The record owns its strings until they are replaced or ws_handshake_free
 * releases them.
 */
#include "fennet/src/ws_upgrade.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fennet/src/base64.h"
#include "fennet/src/sha1.h"

namespace {

constexpr char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Frees the old string first, so a repeated header leaves the last value and leaks nothing; value
// must come from malloc or be null.
void Replace(char** field, char* value) {
  std::free(*field);
  *field = value;
}

std::string Lower(std::string_view v) {
  std::string out(v);
  // tolower is undefined for negative values other than EOF, which a plain char above 127 can
  // become.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

namespace fennet {

size_t FindHeadEnd(const char* buf, size_t len) {
  std::string_view text(buf, len);
  size_t at = text.find("\r\n\r\n");
  // A match ends at offset 4 or later, so 0 is free to mean none. For "GET / HTTP/1.1" followed by
  // an empty line the match is at 14 and the result 18.
  return at == std::string_view::npos ? 0 : at + 4;
}

void WsAcceptValue(const char* key, size_t key_len, char out[29]) {
  std::string input(key, key_len);
  input += kGuid;
  uint8_t digest[kSha1DigestSize];
  sha1_digest(digest, input.data(), input.size());
  std::string value = Base64Encode(digest, sizeof digest);
  // 20 digest bytes give 28 base64 characters; the 29th byte copied is the ending zero.
  std::memcpy(out, value.c_str(), 29);
}

}  // namespace fennet

char* ws_dup_header_value(const char* text, const char* end) {
  std::string_view rest(text, static_cast<size_t>(end - text));
  size_t n = rest.find("\r\n");
  if (n == std::string_view::npos) n = rest.size();
  auto copy = static_cast<char*>(std::malloc(n + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

int ws_parse_upgrade(const char* buf, size_t len, WsHandshake* hs) {
  size_t head = fennet::FindHeadEnd(buf, len);
  if (head == 0) return kWsStateIncomplete;
  std::string_view text(buf, head);
  auto refuse = [hs] {
    hs->state = kWsStateRefused;
    return kWsStateRefused;
  };
  if (!text.starts_with("GET ")) return refuse();
  size_t line_end = text.find("\r\n");
  if (text.find(' ', 4) == std::string_view::npos) return refuse();
  // Starts on the blank after GET. In "GET /chat HTTP/1.1" t stops at 4 and t_end at 9, so the
  // path is /chat.
  size_t t = 3;
  while (t < line_end && IsSpace(text[t])) ++t;
  size_t t_end = t;
  while (t_end < line_end && !IsSpace(text[t_end])) ++t_end;
  if (t_end == t) return refuse();
  Replace(&hs->path, ws_dup_header_value(buf + t, buf + t_end));

  bool connection = false, upgrade = false, wrong_version = false;
  const char* end = buf + head;
  size_t pos = line_end + 2;
  while (pos < head) {
    if (text[pos] == '\r' || (pos + 1 < head && text[pos + 1] == '\n')) break;
    std::string_view line = text.substr(pos);
    line = line.substr(0, line.find("\r\n"));
    auto value_of = [&](std::string_view name) -> const char* {
      return line.starts_with(name) ? buf + pos + name.size() : nullptr;
    };
    const char* v = nullptr;
    if ((v = value_of("Host: "))) {
      Replace(&hs->host, ws_dup_header_value(v, end));
    } else if ((v = value_of("Origin: "))) {
      Replace(&hs->origin, ws_dup_header_value(v, end));
    } else if ((v = value_of("Sec-WebSocket-Key: "))) {
      Replace(&hs->key, ws_dup_header_value(v, end));
    } else if (line.starts_with("Sec-WebSocket-Version: ")) {
      if (!line.substr(23).starts_with("13")) wrong_version = true;
    } else if (line.starts_with("Connection: ")) {
      // The value may be a list such as "keep-alive, Upgrade", so the word is looked for anywhere
      // in it and in any case.
      if (Lower(line.substr(12)).find("upgrade") != std::string::npos) connection = true;
    } else if (line.starts_with("Upgrade: ")) {
      if (Lower(line.substr(9)).starts_with("websocket")) upgrade = true;
    }
    size_t next = text.find("\r\n", pos);
    if (next == std::string_view::npos) break;
    pos = next + 2;
  }
  // A failed copy of the host or key leaves null and so refuses as well; origin and path may be
  // null in an accepted record.
  if (hs->host == nullptr || hs->key == nullptr || !connection || !upgrade || wrong_version) return refuse();
  hs->state = kWsStateAccepted;
  return kWsStateAccepted;
}

int ws_build_accept_reply(const WsHandshake* hs, char* buf, size_t cap, int* reply_len) {
  if (hs->key == nullptr) return -1;
  char accept[29];
  fennet::WsAcceptValue(hs->key, std::strlen(hs->key), accept);
  int n = std::snprintf(buf, cap,
                        "HTTP/1.1 101 Switching Protocols\r\n"
                        "Upgrade: websocket\r\n"
                        "Connection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: %s\r\n"
                        "\r\n",
                        accept);
  // snprintf returns the length without the ending zero, so n equal to cap is already cut short.
  if (n < 0 || static_cast<size_t>(n) >= cap) return -1;
  *reply_len = n;
  return 0;
}

void ws_handshake_free(WsHandshake* hs) {
  Replace(&hs->host, nullptr);
  Replace(&hs->origin, nullptr);
  Replace(&hs->key, nullptr);
  Replace(&hs->path, nullptr);
  hs->state = kWsStateReset;
}
