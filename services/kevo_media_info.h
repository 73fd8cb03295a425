// Media information from the device library. Any thread.
#pragma once

#include "services/file_platform.h"

namespace cv {

class KevoMediaInfoReader : public MediaInfoReader {
 public:
  // Takes what KEVO_V2_GetMediaInfo leaves in the three values; its result is
  // not used.
  void GetMediaInfo(const std::string& path, std::int32_t& high, std::int32_t& wide, std::int32_t& dur) override;
};

}  // namespace cv
