// TCP stream sockets under the stream transport. Results are 0 or a count on success
// and minus an error number on failure; the platform's errno stays in the platform
// file. Any thread; nothing here keeps state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fennet/plat/env.h"

namespace fennet::plat {

// What the socket routines need to know about a failure.
enum class StreamError { kWouldBlock, kInterrupted, kReset, kOther };
StreamError ClassifyStreamError(int negative_errno);
// The process or the system has run out of descriptors or buffers: an accept that
// fails so should wait a while before the next.
bool IsOutOfDescriptors(int negative_errno);

// One piece of a gathered send.
struct ConstBuf {
  const void* data;
  size_t len;
};

// A stream socket, IPv6 or IPv4, close-on-exec, with TCP_NODELAY.
int OpenStream(bool ipv6);
// to: the IPv4 address in host order; to6: the 16 address bytes in network order.
int ConnectStream4(Socket s, uint32_t addr, uint16_t port);
int ConnectStream6(Socket s, const uint8_t addr[16], uint16_t port);
// Address reuse, bind to the IPv4 address and port, listen. On failure the step's
// name ("setsockopt", "bind", "listen") is put in *failed_step.
int ListenStream(Socket s, uint32_t addr, uint16_t port, int backlog, const char** failed_step);
// The accepted socket (with TCP_NODELAY) and its IPv4 peer, or minus an error number.
int AcceptStream(Socket s, uint32_t* peer_addr, uint16_t* peer_port);
// The local port the socket is bound to, or minus an error number.
int LocalStreamPort(Socket s);

// Gathers the pieces into one send; never raises SIGPIPE. Bytes sent, or minus an
// error number.
int SendStream(Socket s, const ConstBuf* parts, int count);
// Bytes received, 0 when the peer closed, or minus an error number. dont_wait asks
// this one call not to block.
int RecvStream(Socket s, void* buf, size_t cap, bool dont_wait);
// 1 ready, 0 not within the time, or minus an error number.
int WaitStream(Socket s, bool for_write, int timeout_ms);
// The socket's pending error number (0 none).
int PendingStreamError(Socket s);
void SetStreamRecvTimeout(Socket s, int seconds);
void SetStreamSendTimeout(Socket s, int seconds);
int SetStreamNonBlocking(Socket s);
// Wakes a thread blocked on the socket and stops its receiving; the socket stays open.
void ShutdownStream(Socket s);
void ShutdownStreamRead(Socket s);
void CloseStream(Socket s);

}  // namespace fennet::plat
