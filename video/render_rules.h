// The arithmetic of the render thread, apart from the thread: the pause after
// each pass, the size of the render area, and key presses told from keys
// held down.
#pragma once

#include <cstdint>

namespace cv::video {

// Milliseconds to pause after a pass whose message handling answered `busy`.
constexpr int RenderPause(std::int32_t busy) {
  if (busy >= 11) return 0;
  if (busy >= 7) return 1;
  if (busy >= 4) return 2;
  return 5;
}

// The page keeps these bands of the main window's client area to itself.
inline constexpr int kPageRightBand = 240;
inline constexpr int kPageBottomBand = 90;

struct RenderArea {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const RenderArea&) const = default;
};

// The render area for a client area of width x height: the screen in full
// screen, else the client area less the page's bands times the page scale
// (computed in double, truncated toward zero).
RenderArea ComputeRenderArea(std::int32_t width, std::int32_t height, bool full_screen, double scale,
                             std::int32_t screen_width, std::int32_t screen_height);

// Turns "held down now" into one action per press.
class KeyPresses {
 public:
  // True when the key (or combination) is down now and was not at the last call.
  bool Pressed(bool down) {
    const bool pressed = down && !was_down_;
    was_down_ = down;
    return pressed;
  }

 private:
  bool was_down_ = false;
};

}  // namespace cv::video
