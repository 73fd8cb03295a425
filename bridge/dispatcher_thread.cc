/*
 * Runs a task queue on one thread, with lock_ guarding both the queue and the stopping flag. Stop
 * lets the queue drain before joining; DropPending empties it first.
 */
#include "bridge/dispatcher_thread.h"

#include <pthread.h>

namespace cv {

// thread_ is declared last, so the members Run uses exist before it starts.
DispatcherThread::DispatcherThread() : thread_([this] { Run(); }) {}

DispatcherThread::~DispatcherThread() { Stop(); }

bool DispatcherThread::Post(Task task) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void DispatcherThread::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void DispatcherThread::DropPending() {
  // Declared outside the locked block so that the tasks are destroyed unlocked; a destructor that
  // called Post would otherwise deadlock.
  std::deque<Task> dropped;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    dropped.swap(tasks_);
  }
  wake_.notify_one();
}

void DispatcherThread::Run() {
  pthread_setname_np(pthread_self(), "dispatcher");
  for (;;) {
    Task task;
    {
      std::unique_lock<std::mutex> hold(lock_);
      wake_.wait(hold, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;  // stopping, and nothing left
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs without the lock, so a task may itself post.
    task();
  }
}

}  // namespace cv
