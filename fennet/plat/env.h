// The platform under Fennet: sockets, readiness waits, the clock and sleeping.
// Env::Default() is the real one; tests wrap or replace it to inject faults or to
// drive time. Results are 0 or a count on success and minus an error number on
// failure; the platform's errno never leaves the platform files.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace fennet {

using Socket = int;
// -1 means no socket everywhere; 0 is a valid socket.
inline constexpr Socket kNoSocket = -1;

// An IPv4 address and port, both in host byte order.
struct Ipv4Endpoint {
  uint32_t addr = 0;
  uint16_t port = 0;
};

enum : uint32_t { kWaitRead = 1, kWaitWrite = 2, kWaitExcept = 4 };

// The most sockets one wait takes: the poller's 64 and its wake-up socket.
inline constexpr int kMaxWaitItems = 65;

// One socket of a readiness wait: what is asked, and what was found (the bits of a
// select: readable includes end of file and errors, writable includes errors).
struct WaitItem {
  Socket sock;
  uint32_t want;
  uint32_t ready;
};

// One datagram of a batch receive: the caller gives buf and cap, the platform fills
// the rest.
struct RecvSlot {
  char* buf;
  size_t cap;
  int len;          // bytes in buf
  bool truncated;   // the datagram was longer than cap
  Ipv4Endpoint from;
};

// One datagram of a batch send.
struct SendItem {
  const char* data;
  size_t len;
  Ipv4Endpoint to;
};

// Any thread; implementations keep no per-call state.
class Env {
 public:
  virtual ~Env() = default;
  static Env* Default();

  // The 32-bit millisecond clock (arq_clock_ms for the real one).
  virtual uint32_t NowMs() = 0;
  virtual void SleepMs(uint32_t ms) = 0;

  virtual int OpenUdp() = 0;  // the socket, or minus an error number
  virtual int OpenTcp(bool ipv6) = 0;
  virtual void SetBufferSizes(Socket s, int bytes) = 0;
  virtual int SetNonBlocking(Socket s) = 0;
  virtual int Bind(Socket s, Ipv4Endpoint at) = 0;
  virtual int Connect(Socket s, Ipv4Endpoint to) = 0;
  virtual int LocalEndpoint(Socket s, Ipv4Endpoint* out) = 0;
  // Bytes sent, or minus an error number. Never raises SIGPIPE.
  virtual int SendTo(Socket s, const void* data, size_t len, Ipv4Endpoint to) = 0;
  // Bytes of one datagram, or minus an error number (EAGAIN when none waits). A datagram
  // longer than cap sets *truncated; its first cap bytes are in buf.
  virtual int RecvFrom(Socket s, void* buf, size_t cap, Ipv4Endpoint* from, bool* truncated) = 0;
  // Up to count datagrams into the slots, fewer when the socket runs dry: how many, or
  // minus an error number when not even one could be read (EAGAIN when none waits). This
  // one reads one datagram per call; a platform overrides it when it can read many at once.
  virtual int RecvBatch(Socket s, RecvSlot* slots, int count) {
    int n = 0;
    while (n < count) {
      RecvSlot& slot = slots[n];
      int r = RecvFrom(s, slot.buf, slot.cap, &slot.from, &slot.truncated);
      if (r < 0) return n > 0 ? n : r;
      slot.len = r;
      ++n;
    }
    return n;
  }
  // Sends the datagrams in order; one that cannot go is skipped, as a failed SendTo would
  // lose it. How many left. One per call here; a platform overrides it when it can send
  // many at once.
  virtual int SendBatch(Socket s, const SendItem* items, int count) {
    int sent = 0;
    for (int i = 0; i < count; ++i) sent += SendTo(s, items[i].data, items[i].len, items[i].to) >= 0;
    return sent;
  }
  // Lets the kernel carry a UDP socket's batches whole: SendBatch's runs of one size to
  // one address go as one segmented send, RecvBatch splits coalesced receives back into
  // their datagrams; the datagrams on the wire are the same. 0, or minus an error number
  // when the platform has neither. A platform falls back by itself where the kernel
  // refuses later. RecvBatch then needs 64 slots to read more than one coalesced buffer.
  virtual int EnableUdpOffload(Socket) { return -EOPNOTSUPP; }
  // Wakes threads blocked on the socket; the socket stays open.
  virtual void Shutdown(Socket s) = 0;
  virtual void Close(Socket s) = 0;
  // Fills each item's ready bits. The number of items with bits, 0 on timeout, or minus
  // an error number. A negative timeout waits for ever.
  virtual int Wait(WaitItem* items, int count, int timeout_ms) = 0;
};

// The text of an error number, for the perror-style lines on standard error.
const char* ErrorText(int err);

}  // namespace fennet

namespace fennet {

// A dotted IPv4 address as a host-order number; false when the text is not one.
bool ParseIpv4(const char* text, uint32_t* host_order);

}  // namespace fennet
