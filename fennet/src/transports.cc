/*
 * Stub operations that ignore their arguments and return 0, and a table built from them, so that a
 * caller can go through these slots without a test; the slot after connect is null.
 */
#include "fennet/src/transports.h"

int arq_noop_op(ArqConnection*) { return 0; }
int arq_noop_connect(ArqConnection*, ArqAddr, uint16_t) { return 0; }
int arq_noop_connect_query(ArqConnection*, ArqAddr, uint16_t, int, const char*) { return 0; }
int arq_noop_send(ArqConnection*, const void*, int, int) { return 0; }
int arq_noop_recv(ArqConnection*, void*, int, int, int, int) { return 0; }
int arq_noop_input(ArqConnection*, const char*, int) { return 0; }

// Kept for completeness: no record uses it.
const ArqTransportOps kArqTcpOps = {
    "tcp",       arq_noop_op, arq_noop_op, arq_noop_op, arq_noop_connect, nullptr,
    arq_noop_send, arq_noop_recv, arq_noop_op, arq_noop_op, arq_noop_op, arq_noop_op,
    arq_noop_input,
};
