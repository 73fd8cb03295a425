/*
 * Drives cv::MainQueue over a private GLib context that the test thread iterates by hand, so that
 * thread plays the main thread and tasks run only when a test turns the loop. The tests post from
 * this thread, from others or from inside a task, record what ran in locals, and compare once
 * RunUntil reports the condition met. The later ones close the queue, from a signal handler,
 * directly or from a task, and then keep turning the loop to show that nothing more runs.
 */
#include "platform/main_queue.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

class MainQueueTest : public ::testing::Test {
 protected:
  MainQueueTest() : context_(g_main_context_new()), queue_(context_) {}
  ~MainQueueTest() override { g_main_context_unref(context_); }

  // Iterates the context until `done` holds; a generous deadline ends a hang.
  template <typename Done>
  bool RunUntil(Done done) {
    const gint64 deadline = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
    while (!done()) {
      if (g_get_monotonic_time() > deadline) return false;
      g_main_context_iteration(context_, TRUE);
    }
    return true;
  }

  // Declared before queue_, whose initializer reads it.
  GMainContext* context_;
  cv::MainQueue queue_;
};

TEST_F(MainQueueTest, TasksRunOnTheMainThreadInPostedOrderPerProducer) {
  constexpr int kProducers = 8;
  constexpr int kTasksEach = 5000;
  const std::thread::id main_thread = std::this_thread::get_id();
  // Needs no lock: the tasks that write it are meant to run on this thread only, which off_thread
  // verifies.
  std::vector<std::pair<int, int>> ran;
  bool off_thread = false;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kTasksEach; ++i) {
        queue_.Post([&, p, i] {
          if (std::this_thread::get_id() != main_thread) off_thread = true;
          ran.emplace_back(p, i);
        });
      }
    });
  }
  ASSERT_TRUE(RunUntil([&] { return ran.size() == kProducers * kTasksEach; }));
  for (std::thread& t : producers) t.join();
  EXPECT_FALSE(off_thread);
  std::map<int, int> next;
  // Producers may interleave freely; only each one's own order counts. next[p] starts at 0, so
  // (0,0), (3,0), (0,1) passes while (0,1) ahead of (0,0) fails.
  for (const auto& [p, i] : ran) {
    ASSERT_EQ(next[p], i) << "producer " << p;
    next[p] = i + 1;
  }
}

TEST_F(MainQueueTest, ALongBacklogKeepsItsOrderAcrossSlices) {
  std::vector<int> ran;
  for (int i = 0; i < 200; ++i) {
    queue_.Post([&ran, i] {
      ran.push_back(i);
      g_usleep(200);  // 200 tasks of 0.2 ms take more than one slice
    });
  }
  int iterations = 0;
  ASSERT_TRUE(RunUntil([&] {
    ++iterations;
    return ran.size() == 200;
  }));
  // The count is of checks, and one comes before the first loop turn. More than 2 therefore means
  // at least two turns: the 40 ms of work was split up.
  EXPECT_GT(iterations, 2);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(ran[i], i);
}

TEST_F(MainQueueTest, TaskPostedFromATaskRunsAfterIt) {
  std::vector<int> ran;
  queue_.Post([&] {
    // Posted ahead of the push of 1, so a Post that ran its task inline would put 3 first. Task 2
    // is queued before the loop starts and so stays ahead of 3.
    queue_.Post([&] { ran.push_back(3); });
    ran.push_back(1);
  });
  queue_.Post([&] { ran.push_back(2); });
  ASSERT_TRUE(RunUntil([&] { return ran.size() == 3; }));
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

// A signal handler gets no user data, so it finds the queue here.
cv::MainQueue* g_signal_queue = nullptr;
void OnSignal(int) { g_signal_queue->RequestClose(); }

TEST_F(MainQueueTest, CloseRequestedFromASignalHandlerRunsOnce) {
  int closes = 0;
  queue_.SetCloseHandler([&] { ++closes; });
  g_signal_queue = &queue_;
  struct sigaction action = {};
  struct sigaction previous = {};
  action.sa_handler = OnSignal;
  sigaction(SIGUSR1, &action, &previous);
  raise(SIGUSR1);
  raise(SIGUSR1);
  sigaction(SIGUSR1, &previous, nullptr);
  ASSERT_TRUE(RunUntil([&] { return closes > 0; }));
  bool idle = false;
  // Turns the loop past the first close, so that a second one left pending could still be counted.
  queue_.Post([&] { idle = true; });
  ASSERT_TRUE(RunUntil([&] { return idle; }));
  EXPECT_EQ(closes, 1);
}

TEST_F(MainQueueTest, CloseDropsWhatIsQueuedAndWhatComesLaterAndAnswersTheirWaiters) {
  bool ran = false;
  int closes = 0;
  queue_.SetCloseHandler([&] { ++closes; });
  queue_.Post([&] { ran = true; });
  // A waiter on another thread, as the dispatcher waits for the main thread.
  std::promise<void> posted;
  std::thread waiter([&] {
    // The waiter keeps only the future, so a dropped task breaks the promise.
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> future = answer->get_future();
    queue_.Post([answer = std::move(answer)] { answer->set_value(true); });
    posted.set_value();
    EXPECT_THROW(future.get(), std::future_error);
  });
  // Waits until the task is in the queue, so that Close has to drop it and not merely refuse it.
  posted.get_future().wait();
  queue_.Close();
  waiter.join();
  std::thread late([&] { queue_.Post([&] { ran = true; }); });
  late.join();
  queue_.RequestClose();
  while (g_main_context_iteration(context_, FALSE)) {
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(queue_.closed());
}

TEST_F(MainQueueTest, ATaskThatClosesTheQueueDropsTheRestOfItsPass) {
  std::vector<int> ran;
  queue_.Post([&] { ran.push_back(0); });
  queue_.Post([&] {
    ran.push_back(1);
    queue_.Close();
  });
  queue_.Post([&] { ran.push_back(2); });
  // All three tasks were queued before the loop turned. Two entries end the wait, and the drain
  // below would let a surviving third one show itself.
  ASSERT_TRUE(RunUntil([&] { return ran.size() >= 2; }));
  while (g_main_context_iteration(context_, FALSE)) {
  }
  EXPECT_EQ(ran, (std::vector<int>{0, 1}));
}

}  // namespace
