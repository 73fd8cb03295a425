/*
 * Compares each press with the stored previous one, then stores it for the next.
 */
#include "video/click_classifier.h"

#include <cstdlib>

namespace cv::video {

ClickClassifier::Kind ClickClassifier::Press(int window, std::uint32_t time, int x, int y) {
  const bool near = std::abs(x - last_x_) <= distance_ && std::abs(y - last_y_) <= distance_;
  // Unsigned subtraction survives the clock's wrap: 5 - 0xFFFFFFFB is 10 ms.
  const bool soon = time - last_time_ <= time_ms_;
  const bool doubled = armed_ && window == last_window_ && near && soon;
  armed_ = !doubled;
  last_window_ = window;
  last_time_ = time;
  last_x_ = x;
  last_y_ = y;
  return doubled ? Kind::kDoubleClick : Kind::kClick;
}

}  // namespace cv::video
