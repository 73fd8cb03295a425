// The library's own thread and its clock: tasks run one at a time on that
// thread, in the order of their due time (then of scheduling). With a manual
// clock time moves only through Advance; otherwise it follows the steady clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace kevo_sim {

class EventClock {
 public:
  using Task = std::function<void()>;

  explicit EventClock(bool manual);
  // Stops the thread; tasks not yet run are dropped.
  ~EventClock();
  EventClock(const EventClock&) = delete;
  EventClock& operator=(const EventClock&) = delete;

  // Milliseconds since the clock was made. Any thread.
  std::uint64_t Now() const;

  // Runs `task` on the clock's thread `delay_ms` from now. Any thread, tasks too.
  void Schedule(std::uint64_t delay_ms, Task task);

  // Manual clock: moves time on by `ms`, running every task that falls due on
  // the way, and returns once none is due. Not from a task.
  void Advance(std::uint64_t ms);

 private:
  void Run();
  bool DueLocked() const;

  const bool manual_;
  const std::chrono::steady_clock::time_point start_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::multimap<std::pair<std::uint64_t, std::uint64_t>, Task> tasks_;  // guarded by mutex_
  std::uint64_t order_ = 0;                                            // guarded by mutex_
  std::uint64_t now_ = 0;     // manual clock; guarded by mutex_
  std::uint64_t target_ = 0;  // manual clock; guarded by mutex_
  bool running_task_ = false;  // guarded by mutex_
  bool stop_ = false;          // guarded by mutex_
  std::thread thread_;
};

}  // namespace kevo_sim
