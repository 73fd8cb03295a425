// The transports' tables of operations. Records use "ikcp" and "ws"; "tcp" is kept
// for completeness and no record uses it.
#pragma once

#include "fennet/src/connection.h"

#include "fennet/src/ws_transport.h"  // kArqWsOps

extern const ArqTransportOps kArqIkcpOps;
extern const ArqTransportOps kArqTcpOps;

// Typed no-ops for the slots a transport does not need; each reads nothing and gives 0.
int arq_noop_op(ArqConnection* conn);
int arq_noop_connect(ArqConnection* conn, ArqAddr addr, uint16_t port);
int arq_noop_connect_query(ArqConnection* conn, ArqAddr addr, uint16_t port, int timeout,
                           const char* extra);
int arq_noop_send(ArqConnection* conn, const void* data, int len, int priority);
int arq_noop_recv(ArqConnection* conn, void* buf, int len, int arg1, int arg2, int nonblocking);
int arq_noop_input(ArqConnection* conn, const char* datagram, int len);
