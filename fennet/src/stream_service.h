// The stream service of a context: the listener, the accepts and server handshakes,
// the hand-over of readiness reports to the ten workers (polled mode), and the receive
// loops of stream connections. Threads: the stream service thread, the workers and one
// thread per connection that has its own.
#pragma once

#include <cstdint>

#include "fennet/src/connection.h"
#include "fennet/src/context.h"

// The stack of a connection's own thread.
inline constexpr size_t kArqConnThreadStack = 204800;
// How long an accept waits for the listening socket before the stream service thread
// looks at the run counter again; and how long it pauses after running out of
// descriptors.
inline constexpr int kArqAcceptWaitMs = 100;
inline constexpr uint32_t kArqAcceptBackoffMs = 100;

// What the poller's user data carries for a record: its socket and id.
uint64_t arq_poll_data(int32_t sock, uint32_t id);
int32_t arq_poll_data_sock(uint64_t data);
uint32_t arq_poll_data_id(uint64_t data);

// A worker's queue as the hand-over sees it.
struct ArqWorkerLoad {
  int queued;
  bool holds_id;  // a queued job carries the id of the job being handed over
};
// The worker for a job: a read job goes to the first worker that still holds a job of
// its id; otherwise (and for an accept job) to the least loaded one, the first of
// equals. Pure.
int arq_choose_worker(int kind, const ArqWorkerLoad* loads, int count);
// Queues a job for a readiness report on one of the context's workers.
// The stream service thread.
void arq_hand_over(ArqContext* ctx, int kind, uint32_t id, int32_t sock);
// Arms a polled socket again once its job is done. Any thread.
void arq_rearm(ArqContext* ctx, int32_t sock, uint32_t id);

// Accepts every pending connection on listen_sock: polled, each is registered and
// handshaken on a thread that ends with its handshake; otherwise each gets a thread of
// its own.
void arq_accept_streams(ArqContext* ctx);

// Step codes of the server handshake: 0 when the connection is established and tabled.
enum : int {
  kArqHandshakeOk = 0,
  kArqHandshakeRecv = 0xFF,
  kArqHandshakeReply = 0xFE,
  kArqHandshakeHelloHeader = 0xFD,
  kArqHandshakeRefused = 0xFC,
  kArqHandshakeHello = 0xFB,
  kArqHandshakeToken = 0xFA,
  kArqHandshakeAcceptHeader = 0xF9,
  kArqHandshakeAccept = 0xF8,
  kArqHandshakeMask = 0xE1,
};
// The server side of an accepted connection, within one overall deadline. 0 when the
// record is tabled (the caller's reference stays the caller's) and, polled, its socket
// switched to non-blocking; otherwise a step code, the record untouched and untabled.
// event 1 is not raised here: the caller raises it once the record may be read.
int arq_server_handshake(ArqConnection* conn);

// Body of a connection's own thread; the argument is a record with one reference
// that the thread owns.
void arq_conn_thread(void* conn);
// Starts a connection's own thread with the thread's reference taken. 0, or minus an
// error number.
int arq_start_conn_thread(ArqConnection* conn);
// The blocking receive loop of a connection with its own thread; removes the record
// (when still the current one for its id) and raises event 2 when it ends.
void arq_stream_recv_loop(ArqConnection* conn);
// Reads every message waiting on a polled connection. false when the connection ended
// (removed, event 2 raised).
bool arq_stream_recv_ready(ArqConnection* conn, char* buf, int cap);

// Before the release joins the threads: every stream socket of the table is shut down,
// so that no reader or sender stays blocked.
void arq_stream_shutdown_all(ArqContext* ctx);
