// Writes the loading box's animation, "timg1.bmp" to "timg12.bmp", into the
// folder given: twelve dots on a ring, the bright one going round.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "client/bmp_writer.h"

namespace {

constexpr int kSize = 128;
constexpr int kFrames = 12;

std::vector<std::uint8_t> DrawFrame(int frame) {
  std::vector<std::uint8_t> bgr(kSize * kSize * 3);
  for (int i = 0; i < kSize * kSize; ++i) {
    bgr[i * 3] = 10;
    bgr[i * 3 + 1] = 8;
    bgr[i * 3 + 2] = 7;
  }
  const double pi = std::acos(-1.0);
  for (int dot = 0; dot < kFrames; ++dot) {
    // The bright dot is this frame's; the ones behind it fade.
    const int age = (frame - dot + kFrames) % kFrames;
    // For frame 0, dot 0 has age 0 and level 230, dot 11 has age 1 and level 215, and dot 1 has
    // age 11 and level 65. The range fits a byte and stays brighter than the background.
    const int level = 230 - age * 15;
    // The quarter turn back puts dot 0 at the top; as y grows downwards, higher dots follow
    // clockwise.
    const double angle = 2 * pi * dot / kFrames - pi / 2;
    const double cx = kSize / 2.0 + 40 * std::cos(angle);
    const double cy = kSize / 2.0 + 40 * std::sin(angle);
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        const double dx = x + 0.5 - cx;
        const double dy = y + 0.5 - cy;
        // Distance is measured from the pixel's centre. Neighbouring dots are about 20.7 apart,
        // more than the 15-pixel diameter, so they never overlap and drawing order doesn't matter.
        if (dx * dx + dy * dy > 7.5 * 7.5) continue;
        std::uint8_t* p = &bgr[(y * kSize + x) * 3];
        p[0] = p[1] = p[2] = static_cast<std::uint8_t>(level);
      }
    }
  }
  return bgr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  for (int frame = 0; frame < kFrames; ++frame) {
    const std::string path = std::string(argv[1]) + "/timg" + std::to_string(frame + 1) + ".bmp";
    if (!cv::WriteWholeFile(path, cv::EncodeBmp24(kSize, kSize, DrawFrame(frame)))) return 1;
  }
  return 0;
}
