// Where the planes of a tightly packed I420 picture of w x h start: Y, then
// U, then V, each chroma plane (w + 1) / 2 x (h + 1) / 2 bytes (a quarter of
// the luma for even sides). 64-bit, as w x h can pass 2^31.
#pragma once

#include <cstdint>

namespace cv::video {

struct I420Offsets {
  std::uint64_t u = 0;
  std::uint64_t v = 0;
};

constexpr I420Offsets I420PlaneOffsets(std::int32_t width, std::int32_t height) {
  const std::uint64_t luma = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  const std::uint64_t chroma =
      (static_cast<std::uint64_t>(width) + 1) / 2 * ((static_cast<std::uint64_t>(height) + 1) / 2);
  return {luma, luma + chroma};
}

}  // namespace cv::video
