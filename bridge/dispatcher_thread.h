// The dispatcher thread: one thread that runs posted tasks one at a time, in
// the order they were posted. Page commands run here; a task may block
// (waiting for a dialog on the main thread) and holds up the later ones.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace cv {

class DispatcherThread {
 public:
  using Task = std::function<void()>;

  // Starts the thread.
  DispatcherThread();
  // Stop().
  ~DispatcherThread();
  DispatcherThread(const DispatcherThread&) = delete;
  DispatcherThread& operator=(const DispatcherThread&) = delete;

  // Any thread. Queues `task` behind every task posted before it; returns
  // false (dropping it) once Stop has begun.
  bool Post(Task task);

  // Runs what was posted before, then ends the thread and joins it.
  // Idempotent. Not from the dispatcher thread itself.
  void Stop();

  // Drops every task not yet begun and refuses later ones; the running task
  // goes on. Returns at once; Stop then joins without running anything more.
  void DropPending();

  // True on the dispatcher thread.
  bool IsCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void Run();

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;  // guarded by lock_
  bool stopping_ = false;   // guarded by lock_
  std::thread thread_;
};

}  // namespace cv
