#include "sdk/sim/records.h"

#include <algorithm>

namespace kevo_sim {
namespace {

constexpr std::size_t kMaxGeneratedRecords = 24;

}  // namespace

std::uint64_t RecordMs(std::int32_t seconds) { return static_cast<std::uint64_t>(std::max(seconds, 0)) * 1000; }

std::uint64_t PlayableFrom(const std::vector<Record>& records, std::uint64_t t_ms, std::uint64_t end_ms) {
  for (const Record& r : records) {
    if (RecordMs(r.endtime) > t_ms) return std::min(std::max(t_ms, RecordMs(r.starttime)), end_ms);
  }
  return end_ms;
}

std::vector<Record> RecordsIn(const DeviceScript& script, std::uint32_t start, std::uint32_t end) {
  std::vector<Record> found;
  const auto s = static_cast<std::int64_t>(start);
  const auto e = static_cast<std::int64_t>(end);
  if (!script.records.empty() || !script.generate_records) {
    for (const Record& r : script.records) {
      if (r.endtime >= s && r.starttime <= e) found.push_back(r);
    }
    return found;
  }
  for (std::int64_t t = (s + 3599) / 3600 * 3600; t <= e && found.size() < kMaxGeneratedRecords; t += 3600) {
    found.push_back(Record{static_cast<std::int32_t>(t), static_cast<std::int32_t>(t + kRecordLength), 0});
  }
  return found;
}

}  // namespace kevo_sim
