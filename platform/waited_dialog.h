// A GTK dialog that a thread other than the main thread waits on: the waiter
// posts the dialog to the main thread and blocks until it is answered, or
// dismissed because the program closes.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <utility>

#include "platform/main_queue.h"
#include "platform/waited_dialogs.h"

namespace cv {

// One waited-for answer. Everything but the constructor and the future runs
// on the main thread.
template <typename T>
class WaitedDialog : public WaitedDialogs::Request {
 public:
  explicit WaitedDialog(T when_dismissed) : when_dismissed_(std::move(when_dismissed)) {}

  std::future<T> future() { return answer_.get_future(); }

  // The first answer counts; later ones are ignored.
  void Answer(T value) {
    if (answered_) return;
    answered_ = true;
    dialog_ = nullptr;
    answer_.set_value(std::move(value));
  }
  void AnswerDismissed() { Answer(when_dismissed_); }
  bool answered() const { return answered_; }

  // The dialog that Dismiss takes down while the request is unanswered.
  void SetDialog(GtkWidget* dialog) { dialog_ = dialog; }

  void Dismiss() override {
    if (answered_) return;
    GtkWidget* dialog = std::exchange(dialog_, nullptr);
    AnswerDismissed();
    if (dialog != nullptr) gtk_widget_destroy(dialog);
  }

 private:
  const T when_dismissed_;
  std::promise<T> answer_;
  bool answered_ = false;
  GtkWidget* dialog_ = nullptr;
};

// Connects `handler` to `signal` of `dialog` with a reference of its own to
// the request as the handler's data (see RequestOf). Main thread.
template <typename T>
void ConnectWithRequest(GtkWidget* dialog, const char* signal, GCallback handler,
                        const std::shared_ptr<WaitedDialog<T>>& request) {
  using Hold = std::shared_ptr<WaitedDialog<T>>;
  g_signal_connect_data(
      dialog, signal, handler, new Hold(request), [](gpointer data, GClosure*) { delete static_cast<Hold*>(data); },
      static_cast<GConnectFlags>(0));
}

// Main thread: a modal dialog holds back the input of every window of its
// window group, the main window's close among them. In a group of its own the
// dialog leaves the main window as usable as a box of another thread would,
// and closing the program reaches the main window and so dismisses it.
inline void KeepOtherWindowsClosable(GtkWidget* dialog) {
  GtkWindowGroup* group = gtk_window_group_new();
  gtk_window_group_add_window(group, GTK_WINDOW(dialog));
  g_object_unref(group);  // the dialog holds it
}

template <typename T>
WaitedDialog<T>& RequestOf(gpointer data) {
  return **static_cast<std::shared_ptr<WaitedDialog<T>>*>(data);
}

// Any thread but the main one. Posts `show` to the queue, which puts the
// dialog up (or answers at once) on the main thread, and waits for the
// answer. `when_dismissed` comes back when the program is closing, the queue
// dropped the task or the dialog was dismissed. `show` is not run once the
// program has begun to close.
template <typename T>
T WaitForDialog(MainQueue& queue, T when_dismissed,
                std::function<void(const std::shared_ptr<WaitedDialog<T>>& request)> show,
                WaitedDialogs& dialogs = WaitedDialogs::Process()) {
  // The waiter keeps only the future: the request lives in the queued task and
  // then in the dialog's handlers, so a dropped task breaks the promise.
  auto request = std::make_shared<WaitedDialog<T>>(when_dismissed);
  std::future<T> answer = request->future();
  const std::uint64_t number = dialogs.Add(request);
  if (number == 0) return when_dismissed;
  queue.Post([request = std::move(request), show = std::move(show)] {
    if (!request->answered()) show(request);
  });
  T result = when_dismissed;
  try {
    result = answer.get();
  } catch (const std::future_error&) {
    // The queue was destroyed with the task in it.
  }
  dialogs.Remove(number);
  return result;
}

}  // namespace cv
