/*
 * Counts time in nanoseconds of the monotonic clock, which setting the wall clock does not move.
 */
#include "fennet/plat/clock.h"

#include <cerrno>
#include <ctime>

namespace fennet::plat {

int64_t CounterNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t CounterFrequency() { return 1000000000; }

int64_t WallSeconds() { return static_cast<int64_t>(time(nullptr)); }

void SleepMs(uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  // A signal ends nanosleep early with the unslept time in left, so each repeat sleeps only the
  // rest.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace fennet::plat
