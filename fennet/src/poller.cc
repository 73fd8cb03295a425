/*
 * Keeps a fixed table of sockets and turns it into one platform wait. sepoll_wait copies the armed
 * entries under the mutex, waits without it, then takes it again and matches the results to the
 * table as it stands by then. Other threads may therefore change entries during a wait, and use
 * sepoll_wake to make the waiter return and pick up the change.
 */
#include "fennet/src/poller.h"

#include <cerrno>
#include <new>

namespace {

uint32_t WaitBits(uint32_t events) {
  uint32_t want = 0;
  if (events & (kArqPollIn | kArqPollRdNorm)) want |= fennet::kWaitRead;
  if (events & kArqPollOut) want |= fennet::kWaitWrite;
  if (events & (kArqPollErr | kArqPollPri)) want |= fennet::kWaitExcept;
  return want;
}

// Gives at most one bit per condition, and only bits that were asked for. Asked 0x09 with a
// readable socket reports 0x01, and asked 0x14 with an exceptional condition reports 0x10.
uint32_t ReportedBits(uint32_t asked, uint32_t ready) {
  uint32_t bits = 0;
  if (ready & fennet::kWaitRead) bits |= (asked & kArqPollIn) ? kArqPollIn : (asked & kArqPollRdNorm);
  if (ready & fennet::kWaitWrite) bits |= asked & kArqPollOut;
  if (ready & fennet::kWaitExcept) bits |= (asked & kArqPollPri) ? kArqPollPri : (asked & kArqPollErr);
  return bits;
}

// Searching for -1 finds a free slot, which is how add gets one.
ArqPollEntry* FindEntry(ArqPoller* poller, int32_t socket) {
  for (int i = 0; i < poller->maximum; ++i) {
    if (poller->entries[i].socket == socket) return &poller->entries[i];
  }
  return nullptr;
}

}  // namespace

ArqPoller* sepoll_create(int32_t maximum, fennet::Env* env) {
  // The cast also refuses negative values: -1 becomes 4294967295.
  if (static_cast<uint32_t>(maximum) > kArqPollMax) {
    errno = EINVAL;
    return nullptr;
  }
  auto* poller = new (std::nothrow) ArqPoller{};
  if (poller == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  poller->maximum = maximum;
  // Zeroed entries would read as socket 0, a valid descriptor, so free slots are marked
  // explicitly.
  for (ArqPollEntry& entry : poller->entries) entry.socket = -1;
  poller->bound = 1;
  poller->env = env != nullptr ? env : fennet::Env::Default();
  return poller;
}

void sepoll_destroy(ArqPoller* poller) {
  if (poller != nullptr && poller->waker >= 0) poller->env->Close(poller->waker);
  delete poller;
}

int sepoll_enable_wake(ArqPoller* poller) {
  fennet::Env* env = poller->env;
  int s = env->OpenUdp();
  if (s < 0) return -1;
  fennet::Ipv4Endpoint at{0x7F000001, 0};
  // Port 0 lets the system choose; LocalEndpoint then reads the chosen port back into the address
  // that sepoll_wake sends to. The socket must not block, because the drain loop in sepoll_wait
  // reads until a receive fails.
  if (env->Bind(s, at) != 0 || env->LocalEndpoint(s, &at) != 0 || env->SetNonBlocking(s) != 0) {
    env->Close(s);
    return -1;
  }
  poller->waker_at = at;
  poller->waker = s;
  return 0;
}

void sepoll_wake(ArqPoller* poller) {
  if (poller->waker < 0) return;
  char byte = 0;
  poller->env->SendTo(poller->waker, &byte, 1, poller->waker_at);
}

int sepoll_ctl(ArqPoller* poller, int op, int32_t socket, const ArqPollEvent* event) {
  std::lock_guard<std::mutex> lock(poller->mutex);
  if (op == kArqPollAdd) {
    if (socket < 0) {
      errno = EBADF;
      return -1;
    }
    if (FindEntry(poller, socket) != nullptr) {
      errno = EEXIST;
      return -1;
    }
    ArqPollEntry* entry = FindEntry(poller, -1);
    if (entry == nullptr) {
      errno = ENOMEM;
      return -1;
    }
    entry->socket = socket;
    entry->event = *event;
    if (socket >= poller->bound) poller->bound = socket + 1;
    return 0;
  }
  // A negative socket must not reach FindEntry, where -1 would match a free slot.
  ArqPollEntry* entry = socket < 0 ? nullptr : FindEntry(poller, socket);
  if (entry == nullptr || (op != kArqPollDel && op != kArqPollMod)) {
    errno = ENOENT;
    return -1;
  }
  if (op == kArqPollDel) {
    entry->socket = -1;
  } else {
    entry->event = *event;
  }
  return 0;
}

int sepoll_wait(ArqPoller* poller, ArqPollEvent* out, int room, int timeout_ms) {
  fennet::WaitItem items[kArqPollMax + 1];
  int count = 0;
  {
    std::lock_guard<std::mutex> lock(poller->mutex);
    for (int i = 0; i < poller->maximum; ++i) {
      const ArqPollEntry& entry = poller->entries[i];
      if (entry.socket < 0) continue;
      uint32_t want = WaitBits(entry.event.events);
      // An entry with no event bits is disarmed: it keeps its slot but stays out of the wait.
      if (want != 0) items[count++] = fennet::WaitItem{entry.socket, want, 0};
    }
  }
  int entries = count;
  // The waker goes last, at index entries, so it can be told apart and dropped afterwards.
  if (poller->waker >= 0) items[count++] = fennet::WaitItem{poller->waker, fennet::kWaitRead, 0};
  int rc = poller->env->Wait(items, count, timeout_ms);
  if (rc > 0 && count > entries && items[entries].ready != 0) {
    char drain[16];
    fennet::Ipv4Endpoint from;
    bool truncated;
    // Reads until nothing is left, so several wakes end one wait rather than several.
    while (poller->env->RecvFrom(poller->waker, drain, sizeof drain, &from, &truncated) >= 0) {
    }
    // The waker is not a report. If it alone was ready, rc falls to 0 and the result is -2.
    --rc;
  }
  count = entries;
  if (rc < 0) {
    errno = -rc;
    return -1;
  }
  if (rc == 0) return -2;

  std::lock_guard<std::mutex> lock(poller->mutex);
  int written = 0;
  for (int i = 0; i < poller->maximum && written < room; ++i) {
    const ArqPollEntry& entry = poller->entries[i];
    if (entry.socket < 0) continue;
    // An entry changed during the wait is reported only if its socket was in the wait.
    uint32_t ready = 0;
    for (int k = 0; k < count; ++k) {
      if (items[k].sock == entry.socket) ready |= items[k].ready;
    }
    // Uses the events and data held now, not those from before the wait, so a bit dropped
    // meanwhile is not reported.
    uint32_t bits = ReportedBits(entry.event.events, ready);
    if (bits == 0) continue;
    out[written++] = ArqPollEvent{bits, entry.event.data};
  }
  // Everything that was ready left the poller during the wait.
  return written > 0 ? written : -2;
}
