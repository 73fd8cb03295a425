// One numbered connection of a context and the table of its transport's operations.
// A record is owned by the context's table from the moment it is put there until it
// is removed; the context mutex guards every use of a record found in the table, and
// every engine call. A thread that uses a record without the mutex (a callback, a wait
// for the accept, a stream send) holds a reference, so that removal by another thread
// frees the record only after that use has ended.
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

  // The table's reference and one per thread using the record without the mutex.
  std::atomic<int> refs{1};
  // Guarded by the context mutex from here on.
  int incoming = 0;            // made from a hello datagram
  uint32_t created_ms = 0;
  int accept_sent = 0;         // an incoming record has answered its hello
  uint32_t accept_sn = 0;      // the accept message's segment number
  // Which segments belong to this conversation (kcp_conversation.h).
  uint32_t first_ts = 0;       // our segments are stamped from here on
  int heard_back = 0;          // an acknowledgement of ours came back
  int peer_ts_known = 0;
  uint32_t peer_first_ts = 0;  // the stamp of the peer's first segment
  int in_table = 0;
  int counted_addr = 0;        // counted among its source address's records
  int64_t unread_bytes = 0;    // counted in the context's unread data
  int counted_incoming_stream = 0;  // counted in the context's incoming_streams
  // An outgoing stream's own thread reads only once the record is tabled and event 1
  // has been raised.
  std::atomic<int> may_read{0};
  int flush_pending = 0;       // fed this receive batch; looked at at its end
  int acked_in_batch = 0;      // this batch acknowledged some of our segments
  uint32_t acks_owed_since_ms = 0;  // when the engine's oldest unsent ack was recorded
};

// A new record, not yet in the table; nullptr when the transport's create operation
// fails. addr and port in network order; sock -1 unless an accepted stream socket.
ArqConnection* arq_conn_new(ArqContext* ctx, uint32_t id, uint32_t addr, uint16_t port,
                            int use_stream, int sock, int polled);
// Removes the id from the table: the close message first for a KCP record of a context
// that does not listen for streams, then the transport's close. 0, or -1 for id -1 or
// an id not in the table. Any thread; takes the context mutex.
int arq_conn_delete(ArqContext* ctx, uint32_t id);

// Puts a record into the table, removing an older record of the same id first.
// Returns that older record (out of the table, closed) for the caller to unref after
// the mutex is released, or nullptr. REQUIRES: context mutex held.
ArqConnection* arq_conn_insert_locked(ArqContext* ctx, ArqConnection* conn);
// Takes the record out of the table: alive cleared, close message when send_close and
// the context allows it, transport closed. The table's reference passes to the caller,
// who unrefs it after releasing the mutex. REQUIRES: context mutex held; conn in table.
void arq_conn_remove_locked(ArqContext* ctx, ArqConnection* conn, bool send_close);
// Takes the context mutex; removes the record (and drops the table's
// reference) when it is still the one in the table. True when it was.
bool arq_conn_remove_if_current(ArqContext* ctx, ArqConnection* conn, bool send_close);
// The record under the id with a reference taken, or nullptr. REQUIRES: mutex held.
ArqConnection* arq_conn_find_ref_locked(ArqContext* ctx, uint32_t id);
ArqConnection* arq_conn_find_ref(ArqContext* ctx, uint32_t id);

void arq_conn_ref(ArqConnection* conn);
// Drops a reference; the last one closes what the record still owns and frees it.
// Any thread, with or without the context mutex.
void arq_conn_unref(ArqConnection* conn);

// An empty connection table whose replaced values are unreferenced, or nullptr.
struct ArqHashMap;
ArqHashMap* arq_conn_table_new();

// Closes what the record owns (its transport's close operation, a stream socket) and
// frees it. REQUIRES: the record is out of the table and no thread uses it.
void arq_conn_free(ArqConnection* conn);
