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
  // dropped; from Close on every task is dropped (destroyed, so that a waiter
  // on a promise it holds is answered) instead of run.
  void Post(Task task);

  // Main thread, when the program closes: the tasks still queued are dropped,
  // the one running finishes, later ones are dropped as they come, and close
  // requests are ignored. Nothing queued may then reach a window that the
  // close takes down.
  void Close();
  bool closed() const { return closed_.load(); }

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
  std::atomic<bool> closed_{false};  // written under lock_
  Task close_handler_;  // main thread only
};

}  // namespace cv
