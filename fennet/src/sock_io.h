// The socket routines of stream connections. Each measures its own 10-second deadline
// on the library clock and waits for readiness instead of spinning. Results: 0, or
// one of the ARQ_ERR_SOCK_ codes of fennet.h, or minus an error number. Any thread;
// one reader and one sender (serialised by the caller) per socket at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "fennet/plat/env.h"
#include "fennet/plat/stream_socket.h"

inline constexpr uint32_t kSockDeadlineMs = 10000;

// Exactly count bytes. With nonblocking set, -1004 when nothing was waiting; once a
// byte came it waits for the rest. -1002 peer closed, -1005 reset or aborted, -1001
// deadline, minus the error number for any other failure.
int sock_recv_exact(fennet::Socket s, void* buf, int count, bool nonblocking);
// As sock_recv_exact, with the deadline budget_ms after start, and ending with -1001 as
// soon as *stop is set (stop may be null).
int sock_recv_exact_within(fennet::Socket s, void* buf, int count, bool nonblocking, uint32_t start,
                           uint32_t budget_ms, const std::atomic<bool>* stop);
// As sock_recv_exact_within, but takes at least min and at most cap bytes, as many as
// the receives give: their number, or a code. min must be above 0 and at most cap.
int sock_recv_some_within(fennet::Socket s, void* buf, int min, int cap, bool nonblocking, uint32_t start,
                          uint32_t budget_ms, const std::atomic<bool>* stop);
// All bytes. -1001 deadline, -1002 a send gave 0 with an error pending, minus the
// error number otherwise. Never raises SIGPIPE.
int sock_send_all(fennet::Socket s, const void* data, int len);
// One frame header and its payload as one gathered send per attempt.
int sock_send_frame(fennet::Socket s, const void* header, int header_len, const void* payload, int len);
// All parts in order, gathered into as few sends as the socket takes; empty parts are
// skipped. The parts are advanced in place. Codes as sock_send_all; a failure after
// some bytes left shuts the socket down (the stream cannot be framed again).
int sock_send_parts(fennet::Socket s, fennet::plat::ConstBuf* parts, int count);
// Receives until the bytes hold CR LF CR LF (ending anywhere in a receive). 0 with
// the head's length in *head_len and all bytes received in *received, so that bytes
// after the head are kept; -1001, -1002 (peer closed or buffer full), -1003.
int http_read_head(fennet::Socket s, char* buf, int cap, int* head_len, int* received);

void sock_set_rcvtimeo(fennet::Socket s, int seconds);
void sock_set_sndtimeo(fennet::Socket s, int seconds);
int arq_set_nonblocking(fennet::Socket s);
