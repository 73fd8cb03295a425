// One numbered connection of a context and the table of its transport's operations.
// A record is owned by the context's table from the moment it is put there until it
// is removed; the context mutex guards every use of a record found in the table.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "fennet.h"
#include "fennet/plat/env.h"
#include "fennet/plat/thread.h"

struct ArqContext;
struct ArqConnection;

// The poller's user data for a polled stream record.
struct ArqPollKey {
  int32_t sock;
  uint32_t id;
};

// A missing operation is nullptr.
struct ArqTransportOps {
  char name[24];
  int (*create)(ArqConnection* conn);
  int (*accept)(ArqConnection* conn);
  int (*listen)(ArqConnection* conn);
  int (*connect)(ArqConnection* conn, ArqAddr addr, uint16_t port);
  int (*connect_query)(ArqConnection* conn, ArqAddr addr, uint16_t port, int timeout,
                       const char* extra);
  int (*send)(ArqConnection* conn, const void* data, int len, int priority);
  int (*recv)(ArqConnection* conn, void* buf, int len, int arg1, int arg2, int nonblocking);
  int (*close)(ArqConnection* conn);
  int (*readable)(ArqConnection* conn);
  int (*writable)(ArqConnection* conn);
  int (*update)(ArqConnection* conn);
  int (*input)(ArqConnection* conn, const char* datagram, int len);
};

struct ArqConnection {
  uint32_t id = 0;  // ARQ_ID_LISTENER, ARQ_ID_UDP, or the caller's
  ArqAddr peer{};   // family byte, IPv4 in host order (streams may hold IPv6)
  uint16_t port = 0;
  int sock = fennet::kNoSocket;  // KCP records use the context's UDP socket
  void* transport = nullptr;     // the KCP engine of a KCP record
  int role = 0;
  int is_stream = 0;
  int own_thread = 0;
  const ArqTransportOps* ops = nullptr;
  std::atomic<int> awaiting_accept{0};
  std::atomic<int> alive{0};
  std::atomic<uint32_t> last_active_ms{0};
  ArqPollKey poll_key{fennet::kNoSocket, 0};
  ArqContext* ctx = nullptr;
  fennet::plat::ThreadHandle recv_thread;
  int ws_framing = 0;
  std::atomic<int> close_requested{0};
  std::mutex mutex;  // keeps the pieces of one stream message together
  int framing = 0;
};

// Closes what the record owns (its transport's close operation, a stream socket) and
// frees it. REQUIRES: the record is out of the table and no thread uses it.
void arq_conn_free(ArqConnection* conn);
