// The simulated devices' pictures: I420 test patterns that move from picture
// to picture and show the connection and picture number. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/include/kevo_v2.h"

namespace kevo_sim {

constexpr std::size_t I420Size(int width, int height) {
  return static_cast<std::size_t>(width) * height + 2 * (static_cast<std::size_t>((width + 1) / 2) * ((height + 1) / 2));
}

// Fills `picture` (resized to I420Size) with picture number `frame` of
// connection `conn`.
KEVO_API void RenderTestPicture(std::uint32_t conn, std::uint64_t frame, int width, int height,
                       std::vector<std::uint8_t>& picture);

}  // namespace kevo_sim
