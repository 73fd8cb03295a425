// The library's clock and its threads. Every task belongs to a lane (one per
// connection, 0 for the library as a whole); each lane has a thread of its
// own, which runs the lane's tasks one at a time in the order of their due
// time (then of scheduling).
//
// Steady clock: tasks fall due with the system's steady clock and lanes run
// at the same time, each connection calling back from its own thread. Manual
// clock: time stands still and nothing runs until Advance, which hands every
// task due on the way to its lane's thread in due-time order, one after
// another, so each run of a test sees the same order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

namespace kevo_sim {

class EventClock {
 public:
  using Task = std::function<void()>;

  explicit EventClock(bool manual);
  // Stops every thread; tasks not yet run are dropped. Not from a task.
  ~EventClock();
  EventClock(const EventClock&) = delete;
  EventClock& operator=(const EventClock&) = delete;

  // Milliseconds since the clock was made. Any thread.
  std::uint64_t Now() const;

  // Runs `task` on the thread of `lane`, `delay_ms` from now. Any thread, tasks too.
  void Schedule(std::uint32_t lane, std::uint64_t delay_ms, Task task);

  // Manual clock: moves time on by `ms`, running every task that falls due on
  // the way (also those that these tasks schedule), and returns when they have
  // run. Not from a task.
  void Advance(std::uint64_t ms);

 private:
  struct Lane {
    std::thread thread;
    std::condition_variable wake;  // a task for it, or stop_
    std::deque<Task> queue;
    bool busy = false;
  };
  using Key = std::tuple<std::uint64_t, std::uint64_t>;  // due time, order
  struct Entry {
    std::uint32_t lane;
    Task task;
  };

  // REQUIRES: mutex_ held.
  std::uint64_t NowLocked() const;
  Lane& LaneLocked(std::uint32_t lane);
  void HandOverFirstLocked();

  void RunTimer();
  void RunLane(Lane* lane);

  const bool manual_;
  const std::chrono::steady_clock::time_point start_;
  mutable std::mutex mutex_;
  // Each wakes only whom it concerns: the timer (a new task, or stop_) and
  // Advance (a lane finished a task).
  std::condition_variable timer_wake_;
  std::condition_variable lane_done_;
  std::map<Key, Entry> tasks_;                         // guarded by mutex_
  std::map<std::uint32_t, std::unique_ptr<Lane>> lanes_;  // guarded by mutex_
  std::uint64_t order_ = 0;  // guarded by mutex_
  std::uint64_t now_ = 0;    // manual clock; guarded by mutex_
  bool stop_ = false;        // guarded by mutex_
  std::thread timer_;        // steady clock only
};

}  // namespace kevo_sim
