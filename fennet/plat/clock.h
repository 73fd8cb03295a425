// The platform's counter and wall clock behind arq_clock_ms, and sleeping.
#pragma once

#include <cstdint>

namespace fennet::plat {

// A steadily rising counter and its ticks per second (never 0).
int64_t CounterNow();
int64_t CounterFrequency();
// Seconds since 1970.
int64_t WallSeconds();
// Suspends the calling thread for ms milliseconds (also when signals interrupt it).
void SleepMs(uint32_t ms);

}  // namespace fennet::plat
