/*
 * Keeps a locked list of weak references to dialogs being waited on, so that closing can answer
 * them. Because Add and DismissAll take the same lock, a request is either listed when closing
 * starts or refused.
 */
#include "platform/waited_dialogs.h"

namespace cv {

WaitedDialogs& WaitedDialogs::Process() {
  static WaitedDialogs* dialogs = new WaitedDialogs();
  return *dialogs;
}

std::uint64_t WaitedDialogs::Add(const std::shared_ptr<Request>& request) {
  std::lock_guard<std::mutex> hold(lock_);
  if (closing_) return 0;
  // Numbers start at 1, which leaves 0 free to mean refused.
  entries_.push_back({++last_number_, request});
  return last_number_;
}

void WaitedDialogs::Remove(std::uint64_t number) {
  std::lock_guard<std::mutex> hold(lock_);
  // Entries whose request has died are swept out along with the one named.
  std::erase_if(entries_, [number](const Entry& e) { return e.number == number || e.request.expired(); });
}

void WaitedDialogs::DismissAll() {
  std::vector<Entry> open;
  {
    std::lock_guard<std::mutex> hold(lock_);
    closing_ = true;
    open.swap(entries_);
  }
  // Without the lock: a dismissal wakes its waiter, which calls Remove.
  for (const Entry& entry : open) {
    if (const std::shared_ptr<Request> request = entry.request.lock()) request->Dismiss();
  }
}

bool WaitedDialogs::closing() {
  std::lock_guard<std::mutex> hold(lock_);
  return closing_;
}

}  // namespace cv
