// The readiness poller of the stream service: an epoll-style interface over the
// platform's readiness wait, for at most 64 sockets. Results follow the POSIX habit:
// 0 or a count, -1 with errno set.
#pragma once

#include <cstdint>
#include <mutex>

#include "fennet/plat/env.h"

constexpr int kArqPollMax = 64;

// Bits 0x01 and 0x08 ask for (and report) readability, 0x02 writability, 0x04 and
// 0x10 an exceptional condition.
enum : uint32_t {
  kArqPollIn = 0x01,
  kArqPollOut = 0x02,
  kArqPollErr = 0x04,
  kArqPollRdNorm = 0x08,
  kArqPollPri = 0x10,
};

enum { kArqPollAdd = 0, kArqPollDel = 1, kArqPollMod = 2 };

struct ArqPollEvent {
  uint32_t events;
  uint64_t data;  // the caller's, handed back with each report
};

struct ArqPollEntry {
  int32_t socket;  // -1: free
  ArqPollEvent event;
};

struct ArqPoller {
  int32_t maximum;
  ArqPollEntry entries[kArqPollMax];
  int32_t bound;  // one more than the largest socket ever added
  std::mutex mutex;  // guards entries and bound, never held while waiting
  fennet::Env* env;
  // A datagram socket sending to itself: a wait includes it beside the entries, so
  // that another thread can end the wait when it arms an entry.
  fennet::Socket waker = fennet::kNoSocket;
  fennet::Ipv4Endpoint waker_at{};
};

// nullptr with errno EINVAL when maximum is above 64 (compared unsigned). env nullptr:
// the platform's own.
ArqPoller* sepoll_create(int32_t maximum, fennet::Env* env = nullptr);
void sepoll_destroy(ArqPoller* poller);
// Any thread. Add refuses a negative socket (EBADF), a present one (EEXIST) and a full
// poller (ENOMEM); delete and modify of an absent socket give ENOENT.
int sepoll_ctl(ArqPoller* poller, int op, int32_t socket, const ArqPollEvent* event);
// One waiting thread at a time. The number of reports written (at least 1), -2 when the
// timeout passed, -1 when the wait failed. A negative timeout waits for ever.
int sepoll_wait(ArqPoller* poller, ArqPollEvent* out, int room, int timeout_ms);
// Makes the wake-up socket (on loopback). 0, or -1 without one: then an entry armed
// during a wait waits for the next.
int sepoll_enable_wake(ArqPoller* poller);
// Ends the current wait, which gives -2 when nothing else was ready. Any thread.
void sepoll_wake(ArqPoller* poller);
