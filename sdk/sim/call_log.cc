/*
 * Collects numbered lines under a mutex and keeps the newest kKept. The counter is shared by the
 * whole process and independent of the logs, so Clear does not restart it and numbers taken
 * directly leave gaps in a log.
 */
#include "sdk/sim/call_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace kevo_sim {
namespace {
std::atomic<std::uint64_t> g_sequence{0};
}

std::uint64_t CallLog::NextSequence() { return ++g_sequence; }

void CallLog::Add(std::string text) {
  std::lock_guard lock(mutex_);
  // The number is taken under the lock so the log stays in sequence order.
  entries_.push_back(LogEntry{NextSequence(), std::move(text)});
  if (entries_.size() > kKept) entries_.pop_front();
}

void CallLog::Addf(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  Add(line);
}

std::vector<LogEntry> CallLog::Entries() const {
  std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

void CallLog::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace kevo_sim
