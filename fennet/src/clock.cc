/*
 * Builds the millisecond clock from one reading of wall time and a steady counter. The first call
 * to arq_clock_ms fixes the base, and later calls add the counter to it, so changes to the system
 * time do not move the clock.
 */
#include "fennet/src/clock.h"


#include "fennet/plat/clock.h"

namespace fennet {

ClockBase MakeClockBase(int64_t wall_seconds, int64_t counter, int64_t frequency) {
  if (frequency == 0) frequency = 1;
  auto counter_seconds = static_cast<uint32_t>((counter / frequency) & 0x7FFFFFFF);
  // The counter's seconds are taken off because ClockReading adds them again: wall 1000 with the
  // counter at 50 gives base 950, and at 60 the reading is 1010 seconds. A wrap below zero cancels
  // out.
  return ClockBase{static_cast<uint32_t>(wall_seconds) - counter_seconds, frequency};
}

uint32_t ClockReading(const ClockBase& base, int64_t counter) {
  int64_t seconds = counter / base.frequency;
  int64_t rest = counter % base.frequency;
  // rest < frequency, so rest * 1000000 stays far inside 64 bits for real frequencies.
  int64_t micros = rest * 1000000 / base.frequency;
  uint32_t secs = base.base_seconds + static_cast<uint32_t>(seconds);
  // Wraps modulo 2^32, about every 49.7 days.
  return secs * 1000u + static_cast<uint32_t>(micros / 1000);
}

}  // namespace fennet

namespace {

const fennet::ClockBase& ProcessClock() {
  static const fennet::ClockBase base = fennet::MakeClockBase(
      fennet::plat::WallSeconds(), fennet::plat::CounterNow(), fennet::plat::CounterFrequency());
  return base;
}

}  // namespace

uint32_t arq_clock_ms() { return fennet::ClockReading(ProcessClock(), fennet::plat::CounterNow()); }

void arq_sleep_ms(uint32_t ms) { fennet::plat::SleepMs(ms); }
