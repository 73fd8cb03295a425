#include "platform/main_queue.h"

#include <glib-unix.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace cv {

namespace {

// A long backlog is run in slices, so that drawing and input get their turn.
constexpr gint64 kSliceMicroseconds = 8000;

}  // namespace

MainQueue& MainQueue::Get() {
  static MainQueue* queue = new MainQueue(g_main_context_default());
  return *queue;
}

MainQueue::MainQueue(GMainContext* context)
    : event_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), source_(g_unix_fd_source_new(event_fd_, G_IO_IN)) {
  g_source_set_callback(source_, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(Dispatch)), this,
                        nullptr);
  g_source_attach(source_, context);
}

MainQueue::~MainQueue() {
  g_source_destroy(source_);
  g_source_unref(source_);
  close(event_fd_);
}

void MainQueue::Post(Task task) {
  bool queued = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!closed_.load()) {
      tasks_.push_back(std::move(task));
      queued = true;
    }
  }
  // A dropped task is destroyed on return, without the lock: its captures may post.
  if (queued) Wake();
}

void MainQueue::Close() {
  std::deque<Task> dropped;
  {
    std::lock_guard<std::mutex> hold(lock_);
    closed_.store(true);
    dropped.swap(tasks_);
  }
  close_requested_.store(false);
}

void MainQueue::RequestClose() {
  close_requested_.store(true);
  Wake();
}

void MainQueue::SetCloseHandler(Task handler) { close_handler_ = std::move(handler); }

void MainQueue::Wake() {
  const std::uint64_t one = 1;
  // Only write(2) here: RequestClose must stay async-signal-safe. A full
  // counter (EAGAIN) already means a wake-up is pending.
  const int saved = errno;
  ssize_t written;
  do {
    written = write(event_fd_, &one, sizeof one);
  } while (written < 0 && errno == EINTR);
  errno = saved;
}

gboolean MainQueue::Dispatch(gint fd, GIOCondition, gpointer self) {
  std::uint64_t count;
  while (read(fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
  static_cast<MainQueue*>(self)->Drain();
  return G_SOURCE_CONTINUE;
}

void MainQueue::Drain() {
  const gint64 end = g_get_monotonic_time() + kSliceMicroseconds;
  std::deque<Task> batch;
  {
    std::lock_guard<std::mutex> hold(lock_);
    batch.swap(tasks_);
  }
  while (!batch.empty()) {
    // A task may have closed the queue (through a nested main loop): the rest
    // of the batch is dropped with it.
    if (closed_.load()) return;
    Task task = std::move(batch.front());
    batch.pop_front();
    task();
    if (!batch.empty() && g_get_monotonic_time() >= end) {
      // Put the rest back before what was posted meanwhile, and come back.
      std::lock_guard<std::mutex> hold(lock_);
      while (!batch.empty()) {
        tasks_.push_front(std::move(batch.back()));
        batch.pop_back();
      }
      Wake();
      break;
    }
  }
  if (close_requested_.exchange(false) && !closed_.load() && close_handler_) close_handler_();
}

}  // namespace cv
