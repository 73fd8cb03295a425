// The transports' tables of operations: "ikcp" and "ws". A raw TCP table would hold
// operations that no record could reach, so there is none; its two shared operations
// (listen and writable) sit in "ws".
#pragma once

#include "fennet/src/connection.h"

#include "fennet/src/ws_transport.h"  // kArqWsOps

extern const ArqTransportOps kArqIkcpOps;

// Typed no-ops for the slots a transport does not need; each reads nothing and gives 0.
int arq_noop_op(ArqConnection* conn);
int arq_noop_connect(ArqConnection* conn, ArqAddr addr, uint16_t port);
