// The local-address probe and the events that carry its result.
#include <cstdio>
#include <cstring>

#include "fennet/src/connection.h"
#include "fennet/src/context.h"

namespace {

constexpr uint16_t kProbePort = 53;

// One line in the manner of perror: the text, a colon and the error's text.
void PrintError(const char* text, int err) {
  std::fprintf(stderr, "%s: %s\n", text, fennet::ErrorText(err));
}

}  // namespace

// Fills the context's address and ports in steps, each stored under addr_mutex as soon as it is
// known. A later failure gives -1 but leaves the values already stored in place. The system calls
// run outside the lock.
int arq_probe_localaddr(ArqContext* ctx) {
  fennet::Env* env = ctx->env;
  int probe = env->OpenUdp();
  if (probe < 0) return -1;
  // Connecting a datagram socket sends nothing; it only makes the system choose the
  // outgoing interface.
  int rc = env->Connect(probe, fennet::Ipv4Endpoint{ctx->settings.probe_addr, kProbePort});
  if (rc != 0) {
    PrintError("network is bad", rc);
    env->Close(probe);
    return -1;
  }
  fennet::Ipv4Endpoint local;
  rc = env->LocalEndpoint(probe, &local);
  if (rc != 0) {
    PrintError("getsockname:dummysock", rc);
    env->Close(probe);
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(ctx->addr_mutex);
    ctx->local_addr.family = ARQ_FAMILY_IPV4;
    ctx->local_addr.address.ipv4 = local.addr;
  }
  // Loaded once, so the check and the query below use the same descriptor even if another thread
  // changes the field.
  int listen_sock = ctx->listen_sock.load();
  if (listen_sock >= 0) {
    fennet::Ipv4Endpoint tcp;
    rc = env->LocalEndpoint(listen_sock, &tcp);
    if (rc != 0) {
      PrintError("getsockname:tcp", rc);
      env->Close(probe);
      return -1;
    }
    std::lock_guard<std::mutex> lock(ctx->addr_mutex);
    ctx->tcp_port = tcp.port;
  }
  int result = 0;
  if (ctx->udp_sock >= 0) {
    fennet::Ipv4Endpoint udp;
    rc = env->LocalEndpoint(ctx->udp_sock, &udp);
    if (rc != 0) {
      PrintError("getsockname:udp", rc);
      result = -1;
    } else {
      std::lock_guard<std::mutex> lock(ctx->addr_mutex);
      ctx->udp_port = udp.port;
    }
  }
  env->Close(probe);
  return result;
}

// Builds the event's info and passes it to the callback on the calling thread. For ArqLocalAddr it
// describes this side, after a fresh probe; for other codes it describes the peer.
void arq_raise_event(ArqContext* ctx, const ArqConnection* conn, int code) {
  ArqConnInfo info;
  // If the probe fails, the event is still raised and the callback sees these zeros, id included.
  std::memset(&info, 0, sizeof info);
  uint8_t kind = conn->is_stream ? ARQ_KIND_STREAM : ARQ_KIND_KCP;
  if (code == ArqLocalAddr) {
    if (arq_probe_localaddr(ctx) == 0) {
      // Taken after the probe has returned: the probe locks the same mutex, which is not
      // recursive. It is released again before the callback runs.
      std::lock_guard<std::mutex> lock(ctx->addr_mutex);
      info.id = conn->id;
      info.addr = ctx->local_addr;
      info.port = conn->is_stream ? ctx->tcp_port : ctx->udp_port;
      info.kind = kind;
    }
  } else {
    info.id = conn->id;
    info.addr = conn->peer;
    info.addr.family = ARQ_FAMILY_IPV4;
    info.port = conn->port;
    info.kind = kind;
  }
  if (ctx->event_cb != nullptr) ctx->event_cb(code, &info, ctx->user);
}
