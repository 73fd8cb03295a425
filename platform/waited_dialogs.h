// Dialogs that another thread is waiting on (a message box, the folder
// picker). Closing the program dismisses every one of them, so that no waiter
// is left hanging once the main loop has stopped. Any thread unless stated.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace cv {

class WaitedDialogs {
 public:
  // One dialog being waited on.
  class Request {
   public:
    virtual ~Request() = default;
    // Main thread: answers the waiter with the dialog's "closed" result and
    // takes the dialog down, if it is still up. Runs at most once per request
    // from here; must do nothing when the dialog was answered already.
    virtual void Dismiss() = 0;
  };

  // The process's list; never freed.
  static WaitedDialogs& Process();

  WaitedDialogs() = default;
  WaitedDialogs(const WaitedDialogs&) = delete;
  WaitedDialogs& operator=(const WaitedDialogs&) = delete;

  // Registers a request before its dialog is posted to the main thread; the
  // list does not keep it alive. Returns its number for Remove, or 0,
  // registering nothing, once closing has begun: the caller then answers
  // itself without showing anything.
  std::uint64_t Add(const std::shared_ptr<Request>& request);
  // The waiter has its answer.
  void Remove(std::uint64_t number);

  // Main thread, when the program closes: every later Add is refused and
  // every registered request is dismissed.
  void DismissAll();
  bool closing();

 private:
  std::mutex lock_;
  struct Entry {
    std::uint64_t number;
    std::weak_ptr<Request> request;
  };
  bool closing_ = false;           // guarded by lock_
  std::uint64_t last_number_ = 0;  // guarded by lock_
  std::vector<Entry> entries_;     // guarded by lock_
};

}  // namespace cv
