// The call log: device calls and callbacks in the order they happened, each
// with a number from a sequence that tests share. Any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/sim/sim_control.h"

namespace kevo_sim {

class CallLog {
 public:
  static constexpr std::size_t kKept = 20000;

  static std::uint64_t NextSequence();

  void Add(std::string text);
  // printf-style; the line is cut at 1023 bytes.
  void Addf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  std::vector<LogEntry> Entries() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::deque<LogEntry> entries_;  // guarded by mutex_
};

}  // namespace kevo_sim
