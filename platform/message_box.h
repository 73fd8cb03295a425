// The page's message box ("MsgTips"): a modal GtkMessageDialog without owner
// window, put up on the GTK main thread while the calling thread waits.
#pragma once

#include <cstdint>
#include <string>

#include "platform/main_queue.h"
#include "platform/waited_dialogs.h"

namespace cv {

class MessageBoxShower {
 public:
  virtual ~MessageBoxShower() = default;
  // Shows text (plain text, never markup) under caption, both UTF-8, styled
  // by mode (MessageBoxStyleOf), and waits until it closes. The id of the
  // button pressed (MessageBoxResult); 0 when no box could be shown or the
  // program closed it. Not from the GTK main thread.
  virtual int ShowMsgTips(const std::string& caption, const std::string& text, std::uint32_t mode) = 0;
};

class GtkMessageBox : public MessageBoxShower {
 public:
  // The queue and the list must outlive the box.
  explicit GtkMessageBox(MainQueue& queue, WaitedDialogs& dialogs = WaitedDialogs::Process())
      : queue_(queue), dialogs_(dialogs) {}

  // On the GTK main thread, which would wait on itself, it gives 0.
  int ShowMsgTips(const std::string& caption, const std::string& text, std::uint32_t mode) override;

 private:
  MainQueue& queue_;
  WaitedDialogs& dialogs_;
};

}  // namespace cv
