/*
 * Takes ticks from the performance counter, whose rate is asked of the system.
 */
#include <windows.h>

#include <ctime>

#include "fennet/plat/clock.h"

namespace fennet::plat {

int64_t CounterNow() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

int64_t CounterFrequency() {
  LARGE_INTEGER freq;
  QueryPerformanceFrequency(&freq);
  // A rate of 0 becomes 1, so that callers can divide by it.
  return freq.QuadPart != 0 ? freq.QuadPart : 1;
}

int64_t WallSeconds() { return static_cast<int64_t>(time(nullptr)); }

void SleepMs(uint32_t ms) { Sleep(ms); }

}  // namespace fennet::plat
