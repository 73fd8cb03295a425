// Turns the presses of one mouse button on the video windows into clicks and
// double-clicks: a press soon after a click, near it and on the same window
// is a double-click; a press on another window starts over, and the press
// after a double-click is a click again. GTK's own 2BUTTON_PRESS events are
// not used, so a double-click is reported once. One for all the windows of a
// host. One thread (the GTK main thread).
#pragma once

#include <cstdint>

namespace cv::video {

class ClickClassifier {
 public:
  enum class Kind { kClick, kDoubleClick };

  ClickClassifier() = default;
  // time_ms: the time of the double-click; distance: how far apart in
  // pixels, either way, the two presses may be.
  ClickClassifier(std::uint32_t time_ms, int distance) : time_ms_(time_ms), distance_(distance) {}
  void SetLimits(std::uint32_t time_ms, int distance) {
    time_ms_ = time_ms;
    distance_ = distance;
  }

  // `window` tells the windows apart; `time` is the event's millisecond
  // clock, which may wrap.
  Kind Press(int window, std::uint32_t time, int x, int y);

 private:
  std::uint32_t time_ms_ = 400;
  int distance_ = 5;
  bool armed_ = false;  // the last press was a click
  int last_window_ = 0;
  std::uint32_t last_time_ = 0;
  int last_x_ = 0;
  int last_y_ = 0;
};

}  // namespace cv::video
