/*
 * Checks a queue that runs posted tasks on one thread of its own. The tests post from one or
 * several threads, then stop the dispatcher and inspect what the tasks recorded. Stop runs what is
 * still queued, DropPending discards it, and after either of them Post returns false. Results kept
 * in plain variables are read only after Stop, when no task can still be writing them.
 */
#include "bridge/dispatcher_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

TEST(DispatcherThread, RunsTasksOneAtATimeInPostedOrderPerProducer) {
  constexpr int kProducers = 8;
  constexpr int kTasksEach = 2000;
  std::vector<std::pair<int, int>> ran;  // written on the dispatcher thread only
  std::atomic<int> running{0};
  std::atomic<int> overlaps{0};
  std::atomic<bool> off_thread{false};
  {
    cv::DispatcherThread dispatcher;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        for (int i = 0; i < kTasksEach; ++i) {
          // ASSERT_TRUE leaves only this lambda, so a refused post ends this producer while the
          // others go on; the size check after the run then fails as well.
          ASSERT_TRUE(dispatcher.Post([&, p, i] {
            // fetch_add returns the count before this task entered, so anything but 0 means
            // another task was still inside.
            if (running.fetch_add(1) != 0) overlaps++;
            if (!dispatcher.IsCurrent()) off_thread = true;
            ran.emplace_back(p, i);
            running.fetch_sub(1);
          }));
        }
      });
    }
    // All producers must finish before Stop, since a post made after it is refused.
    for (std::thread& t : producers) t.join();
    dispatcher.Stop();  // runs what is queued first
  }
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_FALSE(off_thread.load());
  ASSERT_EQ(ran.size(), static_cast<std::size_t>(kProducers * kTasksEach));
  std::map<int, int> next;
  for (const auto& [p, i] : ran) {
    // A missing map entry starts at 0, so each producer's tasks must appear as 0, 1, 2 and so on;
    // a gap, repeat or swap fails. The order between producers is left open.
    EXPECT_EQ(next[p], i) << "producer " << p;
    next[p] = i + 1;
  }
}

TEST(DispatcherThread, SingleProducerOrderAcrossABlockingTask) {
  cv::DispatcherThread dispatcher;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<int> ran;
  // This task blocks until the promise is set, so later tasks pile up behind it and must still run
  // after it.
  dispatcher.Post([&] { released.wait(); ran.push_back(0); });
  for (int i = 1; i <= 100; ++i) dispatcher.Post([&, i] { ran.push_back(i); });
  release.set_value();
  dispatcher.Stop();
  ASSERT_EQ(ran.size(), 101u);
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(ran[i], i);
}

TEST(DispatcherThread, PostAfterStopIsRefused) {
  cv::DispatcherThread dispatcher;
  dispatcher.Stop();
  bool ran = false;
  EXPECT_FALSE(dispatcher.Post([&] { ran = true; }));
  dispatcher.Stop();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(dispatcher.IsCurrent());
}

TEST(DispatcherThread, DropPendingLetsTheRunningTaskFinishAndDropsTheRest) {
  cv::DispatcherThread dispatcher;
  std::promise<void> started, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ran{0};
  auto held = std::make_shared<int>(0);
  dispatcher.Post([&] {
    started.set_value();
    released.wait();
    ++ran;
  });
  // Each queued task owns a copy of the pointer, so a use count of 1 after DropPending proves that
  // the closures were destroyed and not merely skipped.
  for (int i = 0; i < 1000; ++i) dispatcher.Post([&, held] { ++ran; });
  // Waits until the first task is running. Were it still queued, DropPending would discard it too
  // and the final count would be 0.
  started.get_future().wait();
  dispatcher.DropPending();
  // The queued tasks are gone at once, with what they held.
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_FALSE(dispatcher.Post([&] { ++ran; }));
  // Must come before Stop, which waits for the running task, which in turn waits for this promise.
  release.set_value();
  dispatcher.Stop();
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
