#include "fennet/src/ws_transport.h"

#include <cstdio>
#include <string>

#include "fennet/plat/stream_socket.h"
#include "fennet/src/context.h"
#include "fennet/src/sock_io.h"
#include "fennet/src/ws_client_request.h"
#include "fennet/src/ws_format.h"
#include "fennet/src/ws_reader.h"
#include "fennet/src/ws_socket_io.h"

namespace {

constexpr int kDefaultMessageCapacity = 1048576;
constexpr int kSocketTimeoutSeconds = 10;

// What a stream record keeps between receives.
struct WsStreamState {
  explicit WsStreamState(ArqConnection* conn)
      : io(conn->sock, &conn->mutex),
        reader(&io, static_cast<uint64_t>(ws_message_capacity(conn)) + ws_format::kMessageHeaderSize) {}
  fennet::WsSocketIo io;
  fennet::WsFrameReader reader;
};

// Makes the state on first use. The io copies conn->sock, so the socket must be set before the
// first call. It locks the connection's mutex to send a frame such as a pong, so a thread must not
// hold that mutex while it reads.
WsStreamState* State(ArqConnection* conn) {
  if (conn->transport == nullptr) {
    auto* state = new WsStreamState(conn);
    // A release must not wait for a slow peer's bytes.
    if (conn->ctx != nullptr) state->io.SetStop(&conn->ctx->stopping);
    conn->transport = state;
  }
  return static_cast<WsStreamState*>(conn->transport);
}

int NoOp(ArqConnection*) { return 0; }
int NoOpInput(ArqConnection*, const char*, int) { return 0; }

std::string DefaultHost(ArqAddr peer, uint16_t port) {
  char text[64];
  if (peer.family == ARQ_FAMILY_IPV6) {
    std::string hex = "[";
    for (int i = 0; i < 16; i += 2) {
      char part[8];
      // Two bytes make one group, without leading zeros: 0x0d and 0xb8 give db8. Runs of zero
      // groups are not shortened.
      std::snprintf(part, sizeof part, "%s%x", i ? ":" : "", (peer.address.ipv6[i] << 8) | peer.address.ipv6[i + 1]);
      hex += part;
    }
    std::snprintf(text, sizeof text, "%s]:%u", hex.c_str(), port);
  } else {
    uint32_t a = peer.address.ipv4;
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255, port);
  }
  return text;
}

// Gives -1 without a socket or when the request cannot be composed, -2 when the connect fails,
// otherwise 0 or the code of the socket routine that failed. Closing the socket after a failure is
// left to ws_close.
int Open(ArqConnection* conn, ArqAddr peer, uint16_t port, fennet::WsRequestArgs args) {
  if (conn->sock < 0) return -1;
  sock_set_sndtimeo(conn->sock, kSocketTimeoutSeconds);
  sock_set_rcvtimeo(conn->sock, kSocketTimeoutSeconds);
  int r = peer.family == ARQ_FAMILY_IPV4 ? fennet::plat::ConnectStream4(conn->sock, peer.address.ipv4, port)
                                          : fennet::plat::ConnectStream6(conn->sock, peer.address.ipv6, port);
  if (r != 0) return -2;
  std::string host = DefaultHost(peer, port);
  args.id = conn->id;
  args.host = host.c_str();
  if (conn->ctx != nullptr) {
    if (conn->ctx->settings.ws_relay_host[0] != '\0') args.host = conn->ctx->settings.ws_relay_host;
    args.key = conn->ctx->settings.ws_client_key;
  }
  char buf[fennet::kWsRequestCapacity];
  int n = fennet::ws_compose_request(buf, sizeof buf, args);
  if (n < 0) return -1;
  if ((r = sock_send_all(conn->sock, buf, n)) != 0) return r;
  // The request has been sent, so its buffer is reused for the reply. With 200 bytes received and
  // a head of 150, the last 50 go to the reader.
  int head_len = 0, received = 0;
  if ((r = http_read_head(conn->sock, buf, sizeof buf, &head_len, &received)) != 0) return r;
  // A server may send its first frame in the segment of its reply.
  ws_keep_received(conn, buf + head_len, received - head_len);
  return 0;
}

}  // namespace

// Filled by position, so the entries must stay in the order of the ArqTransportOps fields.
const ArqTransportOps kArqWsOps = {
    "ws",       ws_create, nullptr,     tcp_listen, ws_connect, ws_connect_query, ws_send,
    ws_recv,    ws_close,  ws_readable, tcp_writable, NoOp,     NoOpInput,
};

int ws_create(ArqConnection* conn) {
  int s = fennet::plat::OpenStream(conn->peer.family == ARQ_FAMILY_IPV6);
  conn->sock = s >= 0 ? s : fennet::kNoSocket;
  return s >= 0 ? 0 : -1;
}

int tcp_listen(ArqConnection* conn) {
  if (conn->sock < 0) return -1;
  const char* step = "listen";
  uint32_t addr = conn->peer.family == ARQ_FAMILY_IPV4 ? conn->peer.address.ipv4 : 0;
  uint16_t port = 0;
  if (conn->ctx != nullptr) {
    std::lock_guard<std::mutex> lock(conn->ctx->addr_mutex);
    port = conn->ctx->tcp_port;
  }
  int r = fennet::plat::ListenStream(conn->sock, addr, port, 10, &step);
  if (r != 0) {
    std::fprintf(stderr, "%s: %s\n", step, fennet::ErrorText(r));
    return -1;
  }
  return 0;
}

int ws_connect(ArqConnection* conn, ArqAddr peer, uint16_t port) {
  return Open(conn, peer, port, fennet::WsRequestArgs{});
}

int ws_connect_query(ArqConnection* conn, ArqAddr peer, uint16_t port, int timeout, const char* extra) {
  fennet::WsRequestArgs args;
  args.query_form = true;
  args.timeout = static_cast<uint32_t>(timeout);
  args.extra = extra;
  return Open(conn, peer, port, args);
}

// Success gives len, not the bytes on the wire, so callers need not know the framing. A len of 0
// in framing 1 still goes out as an empty frame.
int ws_send(ArqConnection* conn, const void* data, int len, int) {
  if (conn->sock < 0) return ARQ_ERR_SOCK_NONE;
  if (len < 0) return -1;
  int r;
  if (conn->ws_framing == 1) {
    uint8_t header[10];
    int header_len = 0;
    ws_frame_header(header, &header_len, static_cast<uint64_t>(len), ws_format::kOpBinary);
    r = sock_send_frame(conn->sock, header, header_len, data, len);
  } else {
    r = sock_send_all(conn->sock, data, len);
  }
  return r == 0 ? len : r;
}

int ws_send_with_header(ArqConnection* conn, const void* header, int header_len, const void* data, int len) {
  if (conn->sock < 0) return ARQ_ERR_SOCK_NONE;
  if (len < 0 || header_len < 0) return -1;
  uint8_t frame1[10], frame2[10];
  int frame1_len = 0, frame2_len = 0;
  if (conn->ws_framing == 1) {
    ws_frame_header(frame1, &frame1_len, static_cast<uint64_t>(header_len), ws_format::kOpBinary);
    ws_frame_header(frame2, &frame2_len, static_cast<uint64_t>(len), ws_format::kOpBinary);
  }
  // In raw framing both frame lengths stay 0 and those parts are empty. In framing 1 an 8-byte
  // header and 300 bytes of payload make 2 + 8 + 4 + 300 = 314 bytes.
  fennet::plat::ConstBuf parts[4] = {{frame1, static_cast<size_t>(frame1_len)},
                                     {header, static_cast<size_t>(header_len)},
                                     {frame2, static_cast<size_t>(frame2_len)},
                                     {data, static_cast<size_t>(len)}};
  int r = sock_send_parts(conn->sock, parts, 4);
  return r == 0 ? len : r;
}

int ws_recv(ArqConnection* conn, void* buf, int len, int capacity, int, int nonblocking) {
  if (conn->sock < 0) return ARQ_ERR_SOCK_NONE;
  if (len < 0) return -1;
  WsStreamState* state = State(conn);
  bool nb = nonblocking != 0;
  if (conn->ws_framing != 1) {
    int r = state->io.RecvExact(buf, static_cast<size_t>(len), nb);
    return r == 0 ? len : r;
  }
  if (len > 0) {
    int r = state->reader.ReadData(buf, static_cast<size_t>(len), nb);
    return r == 0 ? len : r;
  }
  size_t cap = static_cast<size_t>(capacity > 0 ? capacity : ws_message_capacity(conn));
  return state->reader.ReadMessage(buf, cap, nb);
}

int ws_close(ArqConnection* conn) {
  if (conn->sock >= 0) {
    fennet::plat::ShutdownStreamRead(conn->sock);
    fennet::plat::CloseStream(conn->sock);
    conn->sock = fennet::kNoSocket;
  }
  // The state holds a copy of the old socket, its buffered bytes and its place in a frame, so it
  // must go before conn gets a new socket.
  delete static_cast<WsStreamState*>(conn->transport);
  conn->transport = nullptr;
  return 0;
}

int ws_readable(ArqConnection* conn) {
  if (conn == nullptr || conn->sock < 0) return -1;
  // Buffered bytes have already left the socket, so waiting on it could time out while data is at
  // hand.
  if (conn->transport != nullptr && State(conn)->io.pending() > 0) return 0;
  int r = fennet::plat::WaitStream(conn->sock, false, 1000);
  if (r < 0) return -1;
  return r > 0 ? 0 : -2;
}

int tcp_writable(ArqConnection* conn) {
  int r = fennet::plat::WaitStream(conn->sock, true, 1000);
  if (r < 0) return -2;
  return r > 0 ? 0 : -1;
}

void ws_keep_received(ArqConnection* conn, const char* data, int len) {
  if (len > 0) State(conn)->io.Keep(data, static_cast<size_t>(len));
}

void ws_share_deadline(ArqConnection* conn, uint32_t start, uint32_t budget_ms) {
  if (budget_ms == 0) {
    State(conn)->io.ClearSharedDeadline();
  } else {
    State(conn)->io.SetSharedDeadline(start, budget_ms);
  }
}

int ws_message_capacity(const ArqConnection* conn) {
  if (conn->ctx == nullptr || conn->ctx->kcp_buf_len < kDefaultMessageCapacity) return kDefaultMessageCapacity;
  return conn->ctx->kcp_buf_len;
}

// The count also includes bytes that RecvExact read ahead, and asking makes no state.
bool ws_has_kept_bytes(ArqConnection* conn) {
  return conn->transport != nullptr && State(conn)->io.pending() > 0;
}
