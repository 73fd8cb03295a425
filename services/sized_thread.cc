/*
 * Runs a stored function on a POSIX thread; Start and Join keep started_ true exactly while a
 * thread is left to join.
 */
#include "services/sized_thread.h"

namespace cv {

bool SizedThread::Start(std::size_t stack_size, std::function<void()> body) {
  // Waits for an earlier thread, which may still be running body_.
  Join();
  body_ = std::move(body);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, stack_size);
  started_ = pthread_create(&thread_, &attr, &SizedThread::Run, this) == 0;
  pthread_attr_destroy(&attr);
  return started_;
}

void SizedThread::Join() {
  if (!started_) return;
  pthread_join(thread_, nullptr);
  started_ = false;
}

void* SizedThread::Run(void* self) {
  static_cast<SizedThread*>(self)->body_();
  return nullptr;
}

}  // namespace cv
