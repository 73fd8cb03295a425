// The one queue of work for the GTK main thread: other threads post closures
// that run there in the order they were posted, and a close request that is
// safe to make from a signal handler.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

#include <glib.h>

namespace cv {

class MainQueue {
 public:
  using Task = std::function<void()>;

  // The process's queue, attached to GLib's default main context (the GTK
  // main thread's). Made by the first call, which start-up makes on the main
  // thread before any other thread or signal handler may use it; never freed.
  static MainQueue& Get();

  // Attaches a queue of its own to `context` (tests).
  explicit MainQueue(GMainContext* context);
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Any thread; the task is moved in and runs on the main thread after every
  // task posted before it. Tasks still queued when the queue is destroyed are
  // dropped.
  void Post(Task task);

  // Async-signal-safe: asks for the close handler to run on the main thread.
  // Requests made before the handler ran count once.
  void RequestClose();

  // Main thread: what a close request runs.
  void SetCloseHandler(Task handler);

 private:
  static gboolean Dispatch(gint fd, GIOCondition condition, gpointer self);
  void Wake();
  void Drain();

  const int event_fd_;
  GSource* source_;
  std::mutex lock_;
  std::deque<Task> tasks_;  // guarded by lock_
  std::atomic<bool> close_requested_{false};
  Task close_handler_;  // main thread only
};

}  // namespace cv
