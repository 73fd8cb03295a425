// Fennet's settings: built-in values that a FENNET_* environment variable may replace,
// read once per context at its creation.
#pragma once

#include <cstdint>

struct ArqSettings {
  // The local-address probe connects a datagram socket here (port 53) so that the system
  // picks the outgoing interface; nothing is ever sent to it. FENNET_PROBE_ADDR.
  uint32_t probe_addr;  // IPv4, host order
  // Written after "Host: " in the upgrade request of an outgoing stream connection;
  // empty: the connect target as address:port. FENNET_WS_HOST.
  char ws_relay_host[256];
  // The Sec-WebSocket-Key of those requests. FENNET_WS_CLIENT_KEY.
  char ws_client_key[64];
};

// The built-in values.
ArqSettings arq_default_settings();
// The built-in values with the environment's replacements. A value that cannot be read
// is reported on standard error and the built-in value kept.
ArqSettings arq_settings_from_environment();
