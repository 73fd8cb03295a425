// The "ws" transport of every stream connection: TCP, opened by the client side with
// the websocket upgrade, carrying one websocket frame per send. The frame reader and
// any bytes received behind an upgrade head live in the record's transport slot.
#pragma once

#include <cstdint>

#include "fennet/src/connection.h"

extern const ArqTransportOps kArqWsOps;

// The operations of the table, also called directly by the stream service.
int ws_create(ArqConnection* conn);
int tcp_listen(ArqConnection* conn);
int ws_connect(ArqConnection* conn, ArqAddr peer, uint16_t port);
int ws_connect_query(ArqConnection* conn, ArqAddr peer, uint16_t port, int timeout, const char* extra);
// One frame (ws_framing 1) or raw bytes. The length, -1 for a negative length,
// -1006 without a socket, or a code of the socket routines.
int ws_send(ArqConnection* conn, const void* data, int len, int priority);
// A message behind its 8-byte framing-1 header as two ws_send calls would put them on
// the wire (the header's frame, then the payload's), but in one gathered send, so the
// message leaves in one segment instead of two. The caller holds the record's mutex,
// as for a pair of sends. The payload length, or a result of ws_send.
int ws_send_with_header(ArqConnection* conn, const void* header, int header_len, const void* data, int len);
// len above 0: exactly len bytes (of joined frame payloads with ws_framing 1). len 0
// (ws_framing 1): one whole message into buf of capacity bytes (1048576 when not
// above 0). The byte count, or a negative code.
int ws_recv(ArqConnection* conn, void* buf, int len, int capacity, int unused, int nonblocking);
int ws_close(ArqConnection* conn);
// 0 readable, -2 not within a second, -1 no connection or socket, or a failed wait.
int ws_readable(ArqConnection* conn);
// 0 writable, -1 not within a second, -2 a failed wait.
int tcp_writable(ArqConnection* conn);

// Hands bytes that arrived behind a request head to the connection's reader.
void ws_keep_received(ArqConnection* conn, const char* data, int len);
// Until called again with budget 0, the connection's reads share one deadline
// budget_ms after start. The reading thread only.
void ws_share_deadline(ArqConnection* conn, uint32_t start, uint32_t budget_ms);
// Bytes received behind a head are still waiting to be read. The reading thread only.
bool ws_has_kept_bytes(ArqConnection* conn);
// The largest message a stream connection reads: the receive size in force when its
// context was made, and never less than 1 MiB.
int ws_message_capacity(const ArqConnection* conn);
