// A joinable POSIX thread with a chosen stack size. Owner's thread only.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace cv {

class SizedThread {
 public:
  SizedThread() = default;
  ~SizedThread() { Join(); }
  SizedThread(const SizedThread&) = delete;
  SizedThread& operator=(const SizedThread&) = delete;

  // False when the thread could not be started (body is not run).
  bool Start(std::size_t stack_size, std::function<void()> body);
  void Join();
  bool joinable() const { return started_; }

 private:
  static void* Run(void* self);

  std::function<void()> body_;
  pthread_t thread_{};
  bool started_ = false;
};

}  // namespace cv
