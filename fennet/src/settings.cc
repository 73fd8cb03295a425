#include "fennet/src/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "fennet/plat/env.h"
#include "fennet/src/ws_client_request.h"

namespace {

constexpr uint32_t kDefaultProbeAddr = 0x08080808;  // 8.8.8.8, a public DNS resolver

// A header value: printable, no line breaks, and short enough for its field.
void SetHeaderValue(const char* name, const char* value, char* field, size_t size) {
  size_t len = std::strlen(value);
  bool printable = true;
  // Where char is signed, bytes from 0x80 up are negative and fail the first test, so UTF-8 text
  // is refused; where it is unsigned they pass.
  for (size_t i = 0; i < len; ++i) printable = printable && value[i] >= 0x20 && value[i] != 0x7F;
  // One byte is kept for the terminator: a 64-byte field takes at most 63 characters. An empty
  // value passes and empties the field.
  if (!printable || len >= size) {
    std::fprintf(stderr, "%s: not a header value of at most %zu printable characters, using the built-in one\n",
                 name, size - 1);
    return;
  }
  std::memcpy(field, value, len + 1);
}

// Sixteen characters fill a token; the shorter words below are padded with spaces before the final
// 1.
constexpr control_format::Token kDefaultConnect{
    {'F', 'e', 'n', 'n', 'e', 't', ' ', 'c', 'o', 'n', 'n', 'e', 'c', 't', ' ', '1'}};
constexpr control_format::Token kDefaultAccept{
    {'F', 'e', 'n', 'n', 'e', 't', ' ', 'a', 'c', 'c', 'e', 'p', 't', ' ', ' ', '1'}};
constexpr control_format::Token kDefaultClose{
    {'F', 'e', 'n', 'n', 'e', 't', ' ', 'c', 'l', 'o', 's', 'e', ' ', ' ', ' ', '1'}};

constexpr int kDefaultMaxConns = 4096;

// Nothing is restored after a failed parse, so keeping the built-in token rests on ParseToken
// leaving *token alone.
void ReadToken(const char* name, control_format::Token* token) {
  const char* text = std::getenv(name);
  if (text != nullptr && !control_format::ParseToken(text, token)) {
    std::fprintf(stderr, "%s: not 32 hexadecimal digits, using the built-in token\n", name);
  }
}

// The upper limit follows the field's type: 3000000000 is refused for an int but accepted for the
// int64_t max_unread_bytes.
template <typename T>
void ReadCount(const char* name, T* value) {
  const char* text = std::getenv(name);
  if (text == nullptr) return;
  char* end = nullptr;
  // strtoll reports overflow through errno but never clears it, so an older error would make a
  // good number look bad.
  errno = 0;
  long long n = std::strtoll(text, &end, 10);
  // end == text catches input without digits, and *end catches a trailing rest such as the "k" of
  // "10k".
  if (errno != 0 || end == text || *end != '\0' || n < 1 ||
      n > static_cast<long long>(std::numeric_limits<T>::max())) {
    std::fprintf(stderr, "%s: not a positive count, using %lld\n", name,
                 static_cast<long long>(*value));
    return;
  }
  *value = static_cast<T>(n);
}

}  // namespace

ArqSettings arq_default_settings() {
  ArqSettings s{};
  s.probe_addr = kDefaultProbeAddr;
  s.connect_token = kDefaultConnect;
  s.accept_token = kDefaultAccept;
  s.close_token = kDefaultClose;
  s.max_conns = kDefaultMaxConns;
  s.max_conns_per_addr = kDefaultMaxConns;
  s.new_conns_per_second = 1000;
  s.datagrams_per_pass = 4096;
  s.max_acks = 4096;
  s.max_unread_bytes = int64_t{256} << 20;
  s.max_stream_conns = 1024;
  s.udp_buffer_bytes = 65536;
  s.udp_offload = true;
  std::snprintf(s.ws_client_key, sizeof s.ws_client_key, "%s", fennet::kWsDefaultClientKey);
  return s;
}

ArqSettings arq_settings_from_environment() {
  ArqSettings settings = arq_default_settings();
  if (const char* probe = std::getenv("FENNET_PROBE_ADDR")) {
    if (!fennet::ParseIpv4(probe, &settings.probe_addr)) {
      std::fprintf(stderr, "FENNET_PROBE_ADDR: not an IPv4 address, using 8.8.8.8\n");
    }
  }
  if (const char* host = std::getenv("FENNET_WS_HOST")) {
    SetHeaderValue("FENNET_WS_HOST", host, settings.ws_relay_host, sizeof settings.ws_relay_host);
  }
  if (const char* key = std::getenv("FENNET_WS_CLIENT_KEY")) {
    SetHeaderValue("FENNET_WS_CLIENT_KEY", key, settings.ws_client_key, sizeof settings.ws_client_key);
  }
  ReadToken("FENNET_CONNECT_TOKEN", &settings.connect_token);
  ReadToken("FENNET_ACCEPT_TOKEN", &settings.accept_token);
  ReadToken("FENNET_CLOSE_TOKEN", &settings.close_token);
  ReadCount("FENNET_MAX_CONNS", &settings.max_conns);
  // Unless set, the per-address cap follows the per-context one.
  settings.max_conns_per_addr = settings.max_conns;
  ReadCount("FENNET_MAX_CONNS_PER_ADDR", &settings.max_conns_per_addr);
  ReadCount("FENNET_NEW_CONNS_PER_SECOND", &settings.new_conns_per_second);
  ReadCount("FENNET_DATAGRAMS_PER_PASS", &settings.datagrams_per_pass);
  ReadCount("FENNET_MAX_ACKS", &settings.max_acks);
  ReadCount("FENNET_MAX_UNREAD_BYTES", &settings.max_unread_bytes);
  ReadCount("FENNET_MAX_STREAM_CONNS", &settings.max_stream_conns);
  ReadCount("FENNET_UDP_BUFFER_BYTES", &settings.udp_buffer_bytes);
  if (const char* offload = std::getenv("FENNET_UDP_OFFLOAD")) {
    if (std::strcmp(offload, "0") == 0 || std::strcmp(offload, "1") == 0) {
      settings.udp_offload = offload[0] == '1';
    } else {
      std::fprintf(stderr, "FENNET_UDP_OFFLOAD: not 0 or 1, using %d\n", settings.udp_offload ? 1 : 0);
    }
  }
  return settings;
}
