/*
 * Computes the render area from the client size. At scale 1, 1280 x 720 gives 1040 x 630; small
 * clients give negative sizes.
 */
#include "video/render_rules.h"

namespace cv::video {

RenderArea ComputeRenderArea(std::int32_t width, std::int32_t height, bool full_screen, double scale,
                             std::int32_t screen_width, std::int32_t screen_height) {
  if (full_screen) return {screen_width, screen_height};
  const double w = width - kPageRightBand * scale;
  const double h = height - kPageBottomBand * scale;
  // Out-of-range doubles would make the conversion undefined.
  const auto clamp = [](double v) {
    // The negated test also catches NaN, which fails every ordering comparison and so becomes the
    // minimum.
    if (!(v > -2147483648.0)) return static_cast<std::int32_t>(-2147483647 - 1);
    if (v >= 2147483647.0) return static_cast<std::int32_t>(2147483647);
    return static_cast<std::int32_t>(v);
  };
  return {clamp(w), clamp(h)};
}

}  // namespace cv::video
