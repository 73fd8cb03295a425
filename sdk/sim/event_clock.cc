/*
 * Runs queued tasks on one thread by due time, ties broken by a running count. Schedule inserts
 * under the lock and wakes Run, which takes out the earliest due task and calls it unlocked, so a
 * task may schedule more. On a manual clock, Advance sets a target and waits until Run has nothing
 * due up to it.
 */
#include "sdk/sim/event_clock.h"

namespace kevo_sim {

EventClock::EventClock(bool manual)
    : manual_(manual), start_(std::chrono::steady_clock::now()), thread_([this] { Run(); }) {}

EventClock::~EventClock() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  idle_.notify_all();
  thread_.join();
}

std::uint64_t EventClock::Now() const {
  if (!manual_) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
  }
  std::lock_guard lock(mutex_);
  return now_;
}

void EventClock::Schedule(std::uint64_t delay_ms, Task task) {
  // Now locks mutex_ on a manual clock, so it has to be read before the lock below.
  const std::uint64_t when = Now() + delay_ms;
  {
    std::lock_guard lock(mutex_);
    tasks_.emplace(std::make_pair(when, order_++), std::move(task));
  }
  wake_.notify_all();
}

void EventClock::Advance(std::uint64_t ms) {
  if (!manual_) return;
  std::unique_lock lock(mutex_);
  // From 100, Advance(50) gives 150; a task at 120 that schedules 20 ms more sees it run in the
  // same call, at 140.
  target_ = now_ + ms;
  wake_.notify_all();
  idle_.wait(lock, [this] { return stop_ || (!running_task_ && !DueLocked()); });
  now_ = target_;
}

// REQUIRES: mutex_ held.
bool EventClock::DueLocked() const {
  if (tasks_.empty()) return false;
  const std::uint64_t when = tasks_.begin()->first.first;
  if (manual_) return when <= target_;
  return when <= Now();
}

void EventClock::Run() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (!DueLocked()) {
      idle_.notify_all();
      if (manual_ || tasks_.empty()) {
        wake_.wait(lock);
      } else {
        wake_.wait_until(lock, start_ + std::chrono::milliseconds(tasks_.begin()->first.first));
      }
      continue;
    }
    auto first = tasks_.begin();
    if (manual_ && first->first.first > now_) now_ = first->first.first;
    Task task = std::move(first->second);
    tasks_.erase(first);
    running_task_ = true;
    lock.unlock();
    task();
    // Destroys the captures while mutex_ is free, as their destructors may call Schedule.
    task = nullptr;
    lock.lock();
    running_task_ = false;
  }
}

}  // namespace kevo_sim
