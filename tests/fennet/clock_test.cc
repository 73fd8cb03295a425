// The millisecond clock: its arithmetic over chosen counter values, and the real one.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "fennet/src/clock.h"

namespace {

using fennet::ClockBase;
using fennet::ClockReading;
using fennet::MakeClockBase;

// The counter stands at 123.456 s when the base is made, and the 456 ms past its whole second
// carry into the reading. The cast keeps the low 32 bits of the wall time in milliseconds.
TEST(Clock, StartsAtWallClockMillisecondsModulo2To32) {
  const int64_t freq = 1000000000;
  const int64_t wall = 1766000000;  // seconds since 1970
  ClockBase base = MakeClockBase(wall, 123 * freq + 456000000, freq);
  uint32_t reading = ClockReading(base, 123 * freq + 456000000);
  EXPECT_EQ(reading, static_cast<uint32_t>(wall * 1000 + 456));
}

TEST(Clock, DifferencesHoldAcrossTheWrap) {
  const int64_t freq = 10000000;  // a 10 MHz counter
  ClockBase base = MakeClockBase(1766000000, 0, freq);
  // Find a counter value whose reading is just below 2^32.
  uint32_t at0 = ClockReading(base, 0);
  // Stops 700 ms short of the wrap: before reads 2^32 - 700, and 1500 ms later after reads 800.
  // Unsigned subtraction still gives 1500.
  uint64_t to_wrap_ms = (uint64_t{1} << 32) - at0 - 700;
  int64_t counter = static_cast<int64_t>(to_wrap_ms) * (freq / 1000);
  uint32_t before = ClockReading(base, counter);
  uint32_t after = ClockReading(base, counter + 1500 * (freq / 1000));
  EXPECT_GT(before, after) << "the reading wrapped";
  EXPECT_EQ(static_cast<uint32_t>(after - before), 1500u);
}

TEST(Clock, ZeroFrequencyCountsAsOne) {
  // With a frequency of 1 each count is a whole second: count 5 is second 100, so count 7 is
  // second 102 and reads 102000.
  ClockBase base = MakeClockBase(100, 5, 0);
  EXPECT_EQ(base.frequency, 1);
  EXPECT_EQ(ClockReading(base, 7), static_cast<uint32_t>((100 - 5 + 7) * 1000));
}

TEST(Clock, RealClockNeverRunsBackwardsAcrossThreads) {
  std::vector<std::thread> threads;
  std::atomic<bool> backwards{false};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      uint32_t last = arq_clock_ms();
      for (int i = 0; i < 20000; ++i) {
        uint32_t now = arq_clock_ms();
        // The signed difference keeps a wrap between two readings from looking like a step
        // backwards.
        if (static_cast<int32_t>(now - last) < 0) backwards = true;
        last = now;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(backwards.load());
  uint32_t start = arq_clock_ms();
  arq_sleep_ms(20);
  EXPECT_GT(static_cast<int32_t>(arq_clock_ms() - start), 0);
}

}  // namespace
