// What the file service needs from the device library: media information of a
// file, behind a small interface so the service can be tested without it. The
// folder picker and opener it also uses are platform/folder_dialogs.h.
#pragma once

#include <cstdint>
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

}  // namespace cv
