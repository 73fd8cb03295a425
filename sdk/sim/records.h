// The records on a simulated device's storage: which a search finds and
// where playback goes on. Stateless; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "sdk/sim/sim_control.h"

namespace kevo_sim {

// Generated records last this many seconds.
inline constexpr std::uint32_t kRecordLength = 600;

// The device's records that overlap start..end (seconds): the script's, or
// generated ones that start at each full hour of the range (at most 24).
std::vector<Record> RecordsIn(const DeviceScript& script, std::uint32_t start, std::uint32_t end);

// A record time in milliseconds; times before the epoch count as its start.
std::uint64_t RecordMs(std::int32_t seconds);

// The first moment at or after `t_ms` that one of the records (sorted by
// start) holds; `end_ms` when none does before it.
std::uint64_t PlayableFrom(const std::vector<Record>& records, std::uint64_t t_ms, std::uint64_t end_ms);

}  // namespace kevo_sim
