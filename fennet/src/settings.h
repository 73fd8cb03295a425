// Fennet's settings: built-in values that a FENNET_* environment variable may replace,
// read once per context at its creation.
#pragma once

#include <cstdint>

#include "fennet/src/control_format.h"

struct ArqSettings {
  // The local-address probe connects a datagram socket here (port 53) so that the system
  // picks the outgoing interface; nothing is ever sent to it. FENNET_PROBE_ADDR.
  uint32_t probe_addr;  // IPv4, host order
  // Written after "Host: " in the upgrade request of an outgoing stream connection;
  // empty: the connect target as address:port. FENNET_WS_HOST.
  char ws_relay_host[256];
  // The Sec-WebSocket-Key of those requests. FENNET_WS_CLIENT_KEY.
  char ws_client_key[64];
  // The control messages' tokens, 32 hex digits each; identical at both ends.
  // FENNET_CONNECT_TOKEN, FENNET_ACCEPT_TOKEN, FENNET_CLOSE_TOKEN.
  control_format::Token connect_token;
  control_format::Token accept_token;
  control_format::Token close_token;
  // Records of a context (FENNET_MAX_CONNS) and incoming KCP records of one source
  // address (FENNET_MAX_CONNS_PER_ADDR; many devices may share one address behind NAT).
  int max_conns;
  int max_conns_per_addr;
  // New incoming KCP records per second (FENNET_NEW_CONNS_PER_SECOND).
  int new_conns_per_second;
  // Datagrams read in one receive pass (FENNET_DATAGRAMS_PER_PASS).
  int datagrams_per_pass;
  // Acknowledgements an engine may hold before it must send them (FENNET_MAX_ACKS).
  int max_acks;
  // Received bytes that all engines of a context may hold unread (FENNET_MAX_UNREAD_BYTES).
  int64_t max_unread_bytes;
  // Accepted stream connections a listening context holds, those in their handshake
  // included; further ones are closed before their handshake (FENNET_MAX_STREAM_CONNS).
  int max_stream_conns;
  // The receive and send buffer sizes asked for the shared UDP socket
  // (FENNET_UDP_BUFFER_BYTES; the system may cap them).
  int udp_buffer_bytes;
  // Batches of datagrams through the kernel whole where it can (FENNET_UDP_OFFLOAD, 0 or 1).
  bool udp_offload;
};

// The built-in values.
ArqSettings arq_default_settings();
// The built-in values with the environment's replacements. A value that cannot be read
// is reported on standard error and the built-in value kept.
ArqSettings arq_settings_from_environment();
