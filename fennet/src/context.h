// The context behind an ArqContext pointer: one shared UDP socket, an optional TCP
// listener, the connection table, the service threads and, for a polled listening
// context, ten workers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "fennet.h"
#include "fennet/plat/env.h"
#include "fennet/plat/thread.h"
#include "fennet/src/conn_threads.h"
#include "fennet/src/hash_map.h"
#include "fennet/src/kcp_admission.h"
#include "fennet/src/poller.h"
#include "fennet/src/ptr_vector.h"
#include "fennet/src/settings.h"

struct ArqConnection;

inline constexpr int kArqWorkerCount = 10;
inline constexpr int kArqDefaultConnTimeoutMs = 51000;
inline constexpr int kArqDefaultRecvSize = 1048576;
inline constexpr uint32_t kArqStartWaitMs = 3000;

enum { kArqJobAccept = 0, kArqJobRead = 2 };

struct ArqJob {
  uint32_t id;  // 0 for an accept job
  int32_t kind;
  int32_t sock;  // the socket the readiness report was for
};

struct ArqWorker {
  int32_t index = 0;
  std::mutex mutex;  // guards jobs
  std::condition_variable queued;  // a job was appended
  fennet::plat::ThreadHandle thread;
  ArqContext* ctx = nullptr;
  char* buffer = nullptr;  // buffer_len bytes: the receive size at the context's creation
  int buffer_len = 0;
  ArqPtrVector* jobs = nullptr;  // ArqJob*, oldest first
};

struct ArqContext {
  ArqPoller* poller = nullptr;  // made by the stream service thread unless one thread per connection
  std::mutex mutex;             // the table and every use of a record in it; never held across I/O or a callback
  fennet::plat::ThreadHandle stream_thread;
  fennet::plat::ThreadHandle udp_thread;
  void* user = nullptr;

  std::mutex addr_mutex;  // local_addr, tcp_port, udp_port: written by the probe on any thread
  ArqAddr local_addr{};
  uint16_t tcp_port = 0;
  uint16_t udp_port = 0;

  std::atomic<int> listen_sock{fennet::kNoSocket};  // set by the stream service thread
  int udp_sock = fennet::kNoSocket;
  int mode = 0;
  ArqRecvCallback recv_cb = nullptr;
  ArqEventCallback event_cb = nullptr;
  ArqHashMap* conns = nullptr;  // id -> ArqConnection*
  // 1 after creation; each service thread adds 1 once it runs; 0 once stopping.
  std::atomic<int> run_count{0};
  // Every loop of the context's threads ends when this is set.
  std::atomic<bool> stopping{false};
  char* kcp_buf = nullptr;  // kcp_buf_len bytes
  int kcp_buf_len = 0;
  std::atomic<void*> zlog{nullptr};
  ArqPtrVector* workers = nullptr;  // ArqWorker*, index order; written before the threads start
  std::atomic<int> conn_timeout_ms{kArqDefaultConnTimeoutMs};
  int v2_buf_len = 0;  // given to arq_create_v2; not used

  fennet::Env* env = nullptr;
  ArqSettings settings{};
  ArqKcpAdmission kcp_admission;      // guarded by mutex
  // When a KCP record last left the table (guarded by mutex); a new outgoing record
  // stamps its segments later than that.
  bool kcp_released_any = false;
  uint32_t kcp_last_release_ms = 0;
  std::vector<uint32_t> udp_pass_ids;  // the UDP service thread's copy of the table's ids
  ArqConnThreads conn_threads;         // threads of stream connections with their own
  std::atomic<int> incoming_streams{0};  // accepted stream records that still exist
  std::vector<ArqConnection*> udp_fed;  // UDP service thread: records fed since the last flush, each referenced
  // UDP service thread: datagrams read and not yet served (slots [next, count)).
  struct UdpBatch {
    std::vector<char> bytes;
    std::vector<fennet::RecvSlot> slots;
    int count = 0;
    int next = 0;
  } udp_batch;
};

// The process-wide receive size: read when a context is made and by every KCP receive.
int arq_recv_size();

// arq_create with its platform and settings given: tests and fuzz targets pass their own.
ArqContext* arq_context_create(uint8_t mode, uint16_t port, ArqRecvCallback recv_cb,
                               ArqEventCallback event_cb, void* user, fennet::Env* env,
                               const ArqSettings& settings);
// Stops and joins every thread of the context, frees every record and the context.
void arq_context_release(ArqContext* ctx);

// Opens the shared UDP socket into udp_sock. 0, or -1.
int arq_open_udp(ArqContext* ctx);

// Runs the local-address probe on the context's fields. 0, or -1 after printing why.
int arq_probe_localaddr(ArqContext* ctx);
// Raises an event for a record (event 8: after a probe, with the local address).
// REQUIRES: no library lock held.
void arq_raise_event(ArqContext* ctx, const ArqConnection* conn, int code);

// Service thread bodies, started by arq_context_create.
void* arq_stream_thread(void* ctx);
void* arq_udp_thread(void* ctx);
void* arq_worker_thread(void* worker);
