// The UDP service: the shared socket and every KCP connection of a context. Both passes
// run on the UDP service thread only (tests and fuzz targets call them directly over
// their own platform and clock).
#pragma once

struct ArqContext;

// Drains the shared socket: raw datagrams to the receive callback, KCP datagrams to
// the engine of the record they belong to (only from its peer's address and port),
// hellos for unknown ids to new incoming records.
void arq_udp_recv_all(ArqContext* ctx);
// Walks the table: idle records out (event 9), engines updated, whole messages read,
// control messages answered, every other message to the receive callback.
void arq_kcp_service(ArqContext* ctx);
