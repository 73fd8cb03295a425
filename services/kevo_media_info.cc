/*
 * Forwards a media query to the KEVO_V2 library, which writes straight into the caller's three
 * values.
 */
#include "services/kevo_media_info.h"

#include <kevo_v2.h>

namespace cv {

void KevoMediaInfoReader::GetMediaInfo(const std::string& path, std::int32_t& high, std::int32_t& wide,
                                       std::int32_t& dur) {
  KEVO_V2_GetMediaInfo(path.c_str(), &high, &wide, &dur);
}

}  // namespace cv
