#include "sdk/sim/event_clock.h"

#include <algorithm>
#include <vector>

namespace kevo_sim {

EventClock::EventClock(bool manual) : manual_(manual), start_(std::chrono::steady_clock::now()) {
  if (!manual_) timer_ = std::thread([this] { RunTimer(); });
}

EventClock::~EventClock() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    for (auto& [id, lane] : lanes_) {
      threads.push_back(std::move(lane->thread));
      lane->wake.notify_all();
    }
  }
  timer_wake_.notify_all();
  lane_done_.notify_all();
  if (timer_.joinable()) timer_.join();
  for (std::thread& t : threads) t.join();
}

std::uint64_t EventClock::Now() const {
  std::lock_guard lock(mutex_);
  return NowLocked();
}

std::uint64_t EventClock::NowLocked() const {
  if (manual_) return now_;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
}

void EventClock::Schedule(std::uint32_t lane, std::uint64_t delay_ms, Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stop_) return;
    tasks_.emplace(Key{NowLocked() + delay_ms, order_++}, Entry{lane, std::move(task)});
  }
  if (!manual_) timer_wake_.notify_one();
}

EventClock::Lane& EventClock::LaneLocked(std::uint32_t id) {
  std::unique_ptr<Lane>& lane = lanes_[id];
  if (!lane) {
    lane = std::make_unique<Lane>();
    lane->thread = std::thread([this, raw = lane.get()] { RunLane(raw); });
  }
  return *lane;
}

void EventClock::HandOverFirstLocked() {
  auto first = tasks_.begin();
  Lane& lane = LaneLocked(first->second.lane);
  lane.queue.push_back(std::move(first->second.task));
  tasks_.erase(first);
  lane.wake.notify_one();
}

void EventClock::Advance(std::uint64_t ms) {
  if (!manual_) return;
  std::unique_lock lock(mutex_);
  const std::uint64_t target = now_ + ms;
  while (!stop_ && !tasks_.empty() && std::get<0>(tasks_.begin()->first) <= target) {
    now_ = std::max(now_, std::get<0>(tasks_.begin()->first));
    Lane& lane = LaneLocked(tasks_.begin()->second.lane);
    HandOverFirstLocked();
    // One task at a time: the next may depend on what this one scheduled.
    lane_done_.wait(lock, [&] { return stop_ || (lane.queue.empty() && !lane.busy); });
  }
  now_ = std::max(now_, target);
}

void EventClock::RunTimer() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (tasks_.empty()) {
      timer_wake_.wait(lock);
      continue;
    }
    const std::uint64_t due = std::get<0>(tasks_.begin()->first);
    if (due > NowLocked()) {
      timer_wake_.wait_until(lock, start_ + std::chrono::milliseconds(due));
      continue;
    }
    HandOverFirstLocked();
  }
}

void EventClock::RunLane(Lane* lane) {
  std::unique_lock lock(mutex_);
  while (true) {
    lane->wake.wait(lock, [&] { return stop_ || !lane->queue.empty(); });
    if (stop_) return;
    Task task = std::move(lane->queue.front());
    lane->queue.pop_front();
    lane->busy = true;
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    lane->busy = false;
    if (manual_) lane_done_.notify_all();
  }
}

}  // namespace kevo_sim
