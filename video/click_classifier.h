// Turns the presses of one mouse button into clicks and double-clicks the way
// the video windows report them: a press soon after a click and near it is a
// double-click; the press after a double-click is a click again. GTK's own
// 2BUTTON_PRESS events are not used, so a double-click is reported once.
// One thread (the GTK main thread).
#pragma once

#include <cstdint>

namespace cv::video {

class ClickClassifier {
 public:
  enum class Kind { kClick, kDoubleClick };

  // time_ms: the time of the double-click; distance: how far apart in
  // pixels, either way, the two presses may be.
  ClickClassifier(std::uint32_t time_ms, int distance) : time_ms_(time_ms), distance_(distance) {}

  // `time` is the event's millisecond clock, which may wrap.
  Kind Press(std::uint32_t time, int x, int y);

 private:
  std::uint32_t time_ms_;
  int distance_;
  bool armed_ = false;  // the last press was a click
  std::uint32_t last_time_ = 0;
  int last_x_ = 0;
  int last_y_ = 0;
};

}  // namespace cv::video
