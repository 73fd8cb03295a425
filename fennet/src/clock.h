// The library's one clock: milliseconds since 1970 modulo 2^32 as of the first call,
// then advancing with the platform's steady counter. Every duration is a difference
// of two readings in unsigned 32-bit arithmetic. Any thread.
#pragma once

#include <cstdint>

uint32_t arq_clock_ms();
void arq_sleep_ms(uint32_t ms);

namespace fennet {

// The clock's arithmetic, apart from the platform so that it can be checked with any
// counter value.
struct ClockBase {
  uint32_t base_seconds;
  int64_t frequency;
};
ClockBase MakeClockBase(int64_t wall_seconds, int64_t counter, int64_t frequency);
uint32_t ClockReading(const ClockBase& base, int64_t counter);

}  // namespace fennet
