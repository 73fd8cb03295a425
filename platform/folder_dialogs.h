// The desktop's folder picker and folder opener that the file service uses:
// the interfaces, which tests fake, and their GTK/GIO implementations, which
// do their work on the GTK main thread through the MainQueue and make the
// calling thread wait for the answer.
#pragma once

#include <optional>
#include <string>

#include "platform/main_queue.h"
#include "platform/waited_dialogs.h"

namespace cv {

class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  // Shows the picker with the given title and waits until it closes. Returns
  // the chosen folder's path (file-system bytes), or nothing when cancelled.
  // Called from the dispatcher thread, never from the GTK main thread.
  virtual std::optional<std::string> PickFolder(const std::string& title_utf8) = 0;
};

class FolderOpener {
 public:
  virtual ~FolderOpener() = default;
  // Shows the existing folder at path (file-system bytes) in the desktop's
  // file manager; true when that was started.
  virtual bool OpenFolder(const std::string& path) = 0;
};

// A GtkFileChooserDialog in folder mode, modal, without owner window.
class GtkFolderPicker : public FolderPicker {
 public:
  // The queue and the list must outlive the picker.
  explicit GtkFolderPicker(MainQueue& queue, WaitedDialogs& dialogs = WaitedDialogs::Process())
      : queue_(queue), dialogs_(dialogs) {}

  // Any thread but the GTK main thread, which would wait on itself (it gets
  // nothing). Nothing also when the picker is cancelled or closed, or the
  // program closes.
  std::optional<std::string> PickFolder(const std::string& title_utf8) override;

 private:
  MainQueue& queue_;
  WaitedDialogs& dialogs_;
};

// The desktop's default handler for folders (g_app_info_launch_default_for_uri).
class GioFolderOpener : public FolderOpener {
 public:
  explicit GioFolderOpener(MainQueue& queue) : queue_(queue) {}

  // Any thread. True when the handler was started.
  bool OpenFolder(const std::string& path) override;

 private:
  MainQueue& queue_;
};

}  // namespace cv
