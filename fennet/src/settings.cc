#include "fennet/src/settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fennet/plat/env.h"
#include "fennet/src/ws_client_request.h"

namespace {

constexpr uint32_t kDefaultProbeAddr = 0x08080808;  // 8.8.8.8, a public DNS resolver

// A header value: printable, no line breaks, and short enough for its field.
void SetHeaderValue(const char* name, const char* value, char* field, size_t size) {
  size_t len = std::strlen(value);
  bool printable = true;
  for (size_t i = 0; i < len; ++i) printable = printable && value[i] >= 0x20 && value[i] != 0x7F;
  if (!printable || len >= size) {
    std::fprintf(stderr, "%s: not a header value of at most %zu printable characters, using the built-in one\n",
                 name, size - 1);
    return;
  }
  std::memcpy(field, value, len + 1);
}

}  // namespace

ArqSettings arq_default_settings() {
  ArqSettings settings{};
  settings.probe_addr = kDefaultProbeAddr;
  std::snprintf(settings.ws_client_key, sizeof settings.ws_client_key, "%s", fennet::kWsDefaultClientKey);
  return settings;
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
  return settings;
}
