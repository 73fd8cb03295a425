/* Fennet: numbered, message-oriented connections over one shared UDP socket (KCP)
 * or over TCP streams in websocket frames.
 *
 * Every function may be called from any thread, except that arq_release must not
 * run beside any other call on the same context, nor from inside a callback.
 * Callbacks run on the library's threads (and, for events 1 and 8 of an outgoing
 * connection, on the thread that called arq_add_conn) with no library lock held.
 * Results: 0 or a byte count on success, negative on failure. */
#ifndef FENNET_H
#define FENNET_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The Windows DLL's exports are listed by name at link time (plain cdecl names). */
#if defined(_WIN32)
#define FENNET_API
#else
#define FENNET_API __attribute__((visibility("default")))
#endif

#define ARQ_VERSION "1.3.1.4"

/* Address families of ArqAddr.family. */
#define ARQ_FAMILY_IPV4 4
#define ARQ_FAMILY_IPV6 6

/* 20 bytes. Family 4: the IPv4 address in host byte order in address.ipv4.
 * Family 6: the IPv6 address in network byte order (stream connections only). */
typedef struct ArqAddr {
  uint8_t family;
  uint8_t reserved[3]; /* written as 0 by the library */
  union {
    uint32_t ipv4;
    uint8_t ipv6[16];
  } address;
} ArqAddr;

/* Connection kinds of ArqConnInfo.kind. */
#define ARQ_KIND_KCP 1 /* KCP connection or raw datagram */
#define ARQ_KIND_STREAM 2

/* 32 bytes, built for each callback; valid only during the call. */
typedef struct ArqConnInfo {
  uint32_t id; /* 0 for a raw datagram */
  uint8_t kind;
  uint8_t reserved[3];
  ArqAddr addr;  /* the peer (event 8: the local address) */
  uint16_t port; /* host order (event 8: the context's TCP or UDP port) */
  uint16_t reserved2;
} ArqConnInfo;

/* Results are ignored. data is valid only during the call. */
typedef int (*ArqRecvCallback)(const char *data, int len, const ArqConnInfo *info, void *user);
typedef int (*ArqEventCallback)(int code, const ArqConnInfo *info, void *user);

/* Event codes. ArqConnFail, ArqConnNotFound, ArqSendFail and ArqUdpSendFail are
 * never raised. ArqLocalAddr is raised but named "ArqEventNone". */
enum {
  ArqEventNone = 0,
  ArqConnSuccss = 1,
  ArqConnClose = 2,
  ArqConnRemoteClose = 3,
  ArqConnFail = 4,
  ArqConnNotFound = 5,
  ArqSendFail = 7,
  ArqLocalAddr = 8,
  ArqConnTimeOut = 9,
  ArqUdpSendFail = 10
};

/* Mode bits of arq_create (only the low 8 bits are taken). 0: pure client. */
#define ARQ_MODE_LISTEN 0x01         /* listen for stream connections on the TCP port */
#define ARQ_MODE_THREAD_PER_CONN 0x02 /* one thread per stream connection, no poller */
#define ARQ_MODE_EPHEMERAL_UDP 0x04  /* UDP socket on an ephemeral port even when listening */

/* Results. */
#define ARQ_OK 0
#define ARQ_ERR (-1)             /* NULL context or general failure */
#define ARQ_ERR_NOT_FOUND (-2)   /* id not in the table; or no accept within 3000 ms */
#define ARQ_ERR_QUEUE_FULL (-3)  /* the KCP send queue is full */
#define ARQ_ERR_SOCK_TIMEOUT (-1001)
#define ARQ_ERR_SOCK_CLOSED (-1002)
#define ARQ_ERR_SOCK_RECV (-1003)
#define ARQ_ERR_SOCK_WOULDBLOCK (-1004)
#define ARQ_ERR_SOCK_RESET (-1005)
#define ARQ_ERR_SOCK_NONE (-1006)

/* Connection ids belonging to the library. */
#define ARQ_ID_LISTENER 0xFFFFFFFFu
#define ARQ_ID_UDP 0xFFFFFFFEu

typedef struct ArqContext ArqContext;

/* New context, or NULL. Returns once both service threads run, or after 3000 ms. */
FENNET_API ArqContext *arq_create(uint8_t mode, uint16_t port, ArqRecvCallback recv_cb,
                                  ArqEventCallback event_cb, void *user);
/* As arq_create; buffer_length is accepted and not used. */
FENNET_API ArqContext *arq_create_v2(uint8_t mode, uint16_t port, ArqRecvCallback recv_cb,
                                     ArqEventCallback event_cb, void *user, int buffer_length);
/* Stops and joins every thread of the context, then frees it. NULL is ignored.
 * No callback runs after it has returned. */
FENNET_API void arq_release(ArqContext *ctx);

FENNET_API int arq_add_conn(ArqContext *ctx, uint32_t id, ArqAddr addr, uint16_t port,
                            int use_stream);
FENNET_API int arq_add_conn_v3(ArqContext *ctx, uint32_t id, ArqAddr addr, uint16_t port,
                               int use_stream, int timeout, const char *extra);
FENNET_API int arq_del_conn(ArqContext *ctx, uint32_t id);
FENNET_API int arq_send(ArqContext *ctx, uint32_t id, const void *data, int len);
FENNET_API int arq_send_priority(ArqContext *ctx, uint32_t id, const void *data, int len);
/* One datagram from the shared UDP socket to an IPv4 address (family not read).
 * Bytes sent, or -1. */
FENNET_API int arq_udp_send(ArqContext *ctx, const void *data, int len, ArqAddr addr,
                            uint16_t port);
/* The connection's socket; -1 for a KCP connection or an id not in the table. */
FENNET_API int arq_get_sockfd(ArqContext *ctx, uint32_t id);
/* Runs the local-address probe and copies the address and ports out (the old values
 * when the probe fails); NULL out-pointers are skipped. Returns udp_port_out, or NULL
 * for a NULL context. */
FENNET_API uint16_t *arq_get_localaddr(ArqContext *ctx, ArqAddr *addr_out,
                                       uint16_t *tcp_port_out, uint16_t *udp_port_out);
/* Always 0. */
FENNET_API int arq_get_conn_stats(void);
FENNET_API int arq_get_stats(void);
/* Always -1. */
FENNET_API int arq_get_net_flow(ArqContext *ctx);
/* Static name of an event code; "ArqEventNone" for codes without one. */
FENNET_API const char *arq_get_event_name(int code);
FENNET_API const char *arq_getversion(void);
/* Idle timeout in ms (51000 at creation). Returns ctx. */
FENNET_API ArqContext *arq_set_conn_timeout(ArqContext *ctx, int ms);
/* Process-wide receive size for contexts created later (1048576 at load); a size of
 * 0 or less is ignored. Returns the value given. */
FENNET_API int arq_set_recvbuf_size(int bytes);
/* Stores an opaque logger pointer that the library never uses. Returns ctx. */
FENNET_API ArqContext *arq_set_zlog(ArqContext *ctx, void *logger);

#ifdef __cplusplus
}
#endif

#endif /* FENNET_H */
