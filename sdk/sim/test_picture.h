// The simulated devices' pictures: I420 test patterns in one colour per
// connection that move from picture to picture; live pictures show the
// connection and picture number, recorded ones the connection and the time of
// day they were recorded at. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/include/kevo_v2.h"

namespace kevo_sim {

constexpr std::size_t I420Size(int width, int height) {
  return static_cast<std::size_t>(width) * height + 2 * (static_cast<std::size_t>((width + 1) / 2) * ((height + 1) / 2));
}

// Fills `picture` (resized to I420Size) with live picture number `frame` of
// connection `conn`.
KEVO_API void RenderTestPicture(std::uint32_t conn, std::uint64_t frame, int width, int height,
                                std::vector<std::uint8_t>& picture);

// The pattern of recorded pictures moves one step in this many milliseconds
// of record time.
inline constexpr std::uint64_t kRecordPictureMs = 40;

// Fills `picture` with the recorded picture of connection `conn` at record
// time `time_ms` (milliseconds since the epoch), which shows that time of day.
KEVO_API void RenderRecordPicture(std::uint32_t conn, std::uint64_t time_ms, int width, int height,
                                  std::vector<std::uint8_t>& picture);

}  // namespace kevo_sim
