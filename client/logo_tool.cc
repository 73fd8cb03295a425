// Writes "logo_bg.bmp", the picture that idle video windows stretch over
// themselves, to the path given: a camera lens on a dark ground, drawn in the
// proportions of a grid cell (the grid area of a 1920 x 1080 window) so that
// stretching it keeps the lens round.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "client/bmp_writer.h"

namespace {

constexpr int kWidth = 560;
constexpr int kHeight = 330;
constexpr int kSamples = 4;  // per side of a pixel, for smooth edges

struct Colour {
  double r, g, b;
};

Colour Mix(Colour a, Colour b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// The colour of the point (x, y) of the picture.
Colour Paint(double x, double y) {
  // A ground darkening towards the bottom, lit a little behind the lens.
  const double cx = kWidth / 2.0, cy = kHeight * 0.46;
  Colour c = Mix(Colour{30, 36, 46}, Colour{14, 17, 22}, y / kHeight);
  const double d = std::hypot(x - cx, y - cy);
  c = Mix(c, Colour{44, 58, 78}, std::max(0.0, 1 - d / (kHeight * 0.55)) * 0.6);
  // The lens: a blue ring, a dark glass with a lighter inner ring, a glint.
  const double ring_outer = kHeight * 0.25, ring_inner = kHeight * 0.19;
  if (d <= ring_outer && d >= ring_inner) c = Colour{59, 110, 165};
  if (d < ring_inner) c = Colour{18, 23, 31};
  if (d < kHeight * 0.13 && d > kHeight * 0.11) c = Colour{52, 82, 118};
  if (std::hypot(x - (cx - kHeight * 0.06), y - (cy - kHeight * 0.06)) < kHeight * 0.035) c = Colour{200, 215, 235};
  // A line under the lens, as a stand for the product's name.
  if (std::abs(y - kHeight * 0.82) < 2 && std::abs(x - cx) < kWidth * 0.16) c = Colour{59, 110, 165};
  return c;
}

std::vector<std::uint8_t> Draw() {
  std::vector<std::uint8_t> bgr(static_cast<std::size_t>(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      Colour sum{0, 0, 0};
      for (int sy = 0; sy < kSamples; ++sy)
        for (int sx = 0; sx < kSamples; ++sx) {
          const Colour s = Paint(x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples);
          sum = {sum.r + s.r, sum.g + s.g, sum.b + s.b};
        }
      constexpr double n = kSamples * kSamples;
      std::uint8_t* p = &bgr[(static_cast<std::size_t>(y) * kWidth + x) * 3];
      p[0] = static_cast<std::uint8_t>(std::lround(sum.b / n));
      p[1] = static_cast<std::uint8_t>(std::lround(sum.g / n));
      p[2] = static_cast<std::uint8_t>(std::lround(sum.r / n));
    }
  return bgr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <file>\n", argv[0]);
    return 2;
  }
  return cv::WriteWholeFile(argv[1], cv::EncodeBmp24(kWidth, kHeight, Draw())) ? 0 : 1;
}
