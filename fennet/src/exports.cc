// The exported interface: every arq_ function of fennet.h but the connection bodies.
#include <cstring>

#include "fennet.h"
#include "fennet/src/connection.h"
#include "fennet/src/context.h"

// Separately compiled callers rely on these layouts, so a moved or resized field must stop the
// build. In ArqConnInfo the address starts at 8 and takes 20 bytes, which puts port at 28.
static_assert(sizeof(ArqAddr) == 20);
static_assert(offsetof(ArqAddr, family) == 0);
static_assert(offsetof(ArqAddr, address) == 4);
static_assert(sizeof(ArqConnInfo) == 32);
static_assert(offsetof(ArqConnInfo, id) == 0);
static_assert(offsetof(ArqConnInfo, kind) == 4);
static_assert(offsetof(ArqConnInfo, addr) == 8);
static_assert(offsetof(ArqConnInfo, port) == 28);

extern "C" {

FENNET_API ArqContext* arq_create(uint8_t mode, uint16_t port, ArqRecvCallback recv_cb,
                                  ArqEventCallback event_cb, void* user) {
  // The null platform selects Env::Default(). The settings are fetched anew for each context.
  return arq_context_create(mode, port, recv_cb, event_cb, user, nullptr,
                            arq_settings_from_environment());
}

// The callbacks serve as the context's own; the buffer length has no use.
FENNET_API ArqContext* arq_create_v2(uint8_t mode, uint16_t port, ArqRecvCallback recv_cb,
                                     ArqEventCallback event_cb, void* user, int buffer_length) {
  ArqContext* ctx = arq_create(mode, port, recv_cb, event_cb, user);
  if (ctx != nullptr) ctx->v2_buf_len = buffer_length;
  return ctx;
}

// Accepts null. It joins the context's threads, so a call made on one of them would wait for
// itself.
FENNET_API void arq_release(ArqContext* ctx) { arq_context_release(ctx); }

// Goes out through the shared UDP socket without touching the connection table or its mutex. The
// destination is taken from the IPv4 member of addr.
FENNET_API int arq_udp_send(ArqContext* ctx, const void* data, int len, ArqAddr addr,
                            uint16_t port) {
  if (ctx == nullptr || len < 0 || ctx->udp_sock < 0) return -1;
  int n = ctx->env->SendTo(ctx->udp_sock, data, static_cast<size_t>(len),
                           fennet::Ipv4Endpoint{addr.address.ipv4, port});
  return n >= 0 ? n : -1;
}

// Gives -1 for an unknown id and for records that are not streams. The socket stays owned by its
// record and no reference is taken, so the number is good only while the connection lasts.
FENNET_API int arq_get_sockfd(ArqContext* ctx, uint32_t id) {
  if (ctx == nullptr) return -1;
  std::lock_guard<std::mutex> lock(ctx->mutex);
  auto* conn = static_cast<ArqConnection*>(hashmap_find(ctx->conns, static_cast<int32_t>(id)));
  if (conn == nullptr || !conn->is_stream) return -1;
  return conn->sock;
}

FENNET_API uint16_t* arq_get_localaddr(ArqContext* ctx, ArqAddr* addr_out,
                                       uint16_t* tcp_port_out, uint16_t* udp_port_out) {
  if (ctx == nullptr) return nullptr;
  // Called before addr_mutex is taken, because the probe writes the fields that this mutex guards
  // and std::mutex is not recursive. Its result is not checked: the outputs receive whatever the
  // fields then hold.
  arq_probe_localaddr(ctx);
  std::lock_guard<std::mutex> lock(ctx->addr_mutex);
  if (addr_out != nullptr) *addr_out = ctx->local_addr;
  if (tcp_port_out != nullptr) *tcp_port_out = ctx->tcp_port;
  if (udp_port_out != nullptr) *udp_port_out = ctx->udp_port;
  // Null here can also mean that the caller passed no udp_port_out, not just a null context.
  return udp_port_out;
}

FENNET_API int arq_get_conn_stats(void) { return 0; }
// The alias names its target by symbol, which works because extern "C" keeps the function name
// unmangled.
FENNET_API int arq_get_stats(void) __attribute__((alias("arq_get_conn_stats")));

FENNET_API int arq_get_net_flow(ArqContext*) { return -1; }

// Returns string literals, which the caller must not free. A code without a case gives
// "ArqEventNone", so the result is never null.
FENNET_API const char* arq_get_event_name(int code) {
  switch (code) {
    case ArqConnSuccss: return "ArqConnSuccss";
    case ArqConnClose: return "ArqConnClose";
    case ArqConnRemoteClose: return "ArqConnRemoteClose";
    case ArqConnFail: return "ArqConnFail";
    case ArqConnNotFound: return "ArqConnNotFound";
    case ArqSendFail: return "ArqSendFail";
    case ArqConnTimeOut: return "ArqConnTimeOut";
    case ArqUdpSendFail: return "ArqUdpSendFail";
    default: return "ArqEventNone";
  }
}

FENNET_API const char* arq_getversion(void) { return ARQ_VERSION; }

// The field is atomic, so it can be changed while the service threads run. No range check is made
// on ms.
FENNET_API ArqContext* arq_set_conn_timeout(ArqContext* ctx, int ms) {
  if (ctx != nullptr) ctx->conn_timeout_ms = ms;
  return ctx;
}

// The pointer is only stored; releasing the context does not free it.
FENNET_API ArqContext* arq_set_zlog(ArqContext* ctx, void* logger) {
  if (ctx != nullptr) ctx->zlog = logger;
  return ctx;
}

}  // extern "C"
