// What the file service needs from outside itself: media information from the
// device library, and the desktop's folder picker and folder opener. Each is a
// small interface so the service can be tested without either.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace cv {

class MediaInfoReader {
 public:
  virtual ~MediaInfoReader() = default;
  // Fills what it knows of the file at path (narrow text) and leaves the rest;
  // the caller presets all three to 0. Called from the dispatcher thread.
  virtual void GetMediaInfo(const std::string& path, std::int32_t& high, std::int32_t& wide,
                            std::int32_t& dur) = 0;
};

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

}  // namespace cv
