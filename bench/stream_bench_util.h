// Pieces shared by the rows of the stream benchmark: a count-down that a receiving
// thread counts and the measuring thread waits on, sizes and message counts.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Counted from any thread; the waiter wakes when it reaches zero.
class Countdown {
 public:
  void Reset(long n) {
    std::lock_guard<std::mutex> lock(mutex_);
    left_.store(n);
  }
  void Count() {
    if (left_.fetch_sub(1) == 1) {
      std::lock_guard<std::mutex> lock(mutex_);
      done_.notify_all();
    }
  }
  // False when the count did not reach zero within the time.
  bool Wait(double seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return done_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return left_.load() <= 0; });
  }

 private:
  std::atomic<long> left_{0};
  std::mutex mutex_;
  std::condition_variable done_;
};

// Messages per connection in one run: about 256 MiB (512 MiB from 64 KiB up) over all
// connections, at most 200000 messages, at least 4 per connection.
inline int PerConnection(size_t size, int conns) {
  size_t total = size >= 65536 ? (size_t{512} << 20) : (size_t{256} << 20);
  size_t n = std::min<size_t>(total / size, 200000) / static_cast<size_t>(conns);
  return static_cast<int>(std::max<size_t>(n, 4));
}

inline double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

// The longest wait for one run before the row is reported as failed.
constexpr double kRunLimitSeconds = 60;

}  // namespace bench
