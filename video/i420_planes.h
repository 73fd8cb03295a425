// Where the planes of a tightly packed I420 picture of w x h start: Y, then
// U (w x h / 4 bytes), then V. 64-bit, as w x h can pass 2^31.
#pragma once

#include <cstdint>

namespace cv::video {

struct I420Offsets {
  std::uint64_t u = 0;
  std::uint64_t v = 0;
};

constexpr I420Offsets I420PlaneOffsets(std::int32_t width, std::int32_t height) {
  const std::uint64_t luma = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  return {luma, luma + luma / 4};
}

}  // namespace cv::video
