// Writes the loading box's animation, "timg1.bmp" to "timg12.bmp", into the
// folder given: twelve dots on a ring, the bright one going round.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 128;
constexpr int kFrames = 12;

// Low byte first, as BMP headers require; bits above the sixteenth are dropped, so Put32 masks and
// shifts to pass each half.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(v & 0xFF);
  out.push_back((v >> 8) & 0xFF);
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// A 24-bit bottom-up BMP of the picture (rows of B, G, R from the top).
std::vector<std::uint8_t> EncodeBmp(const std::vector<std::uint8_t>& bgr) {
  // BMP rows are padded to a multiple of four bytes. At 128 pixels a row is 384 bytes, already a
  // multiple, so the zero padding added below is empty; another kSize could need it.
  const std::uint32_t row = (kSize * 3 + 3) & ~3u;
  const std::uint32_t pixels = row * kSize;
  std::vector<std::uint8_t> out;
  out.push_back('B');
  out.push_back('M');
  // Whole file size: the 14-byte file header and 40-byte info header, then 384 * 128 = 49152 pixel
  // bytes, 49206 in all.
  Put32(out, 54 + pixels);
  Put32(out, 0);
  Put32(out, 54);
  Put32(out, 40);
  Put32(out, kSize);
  Put32(out, kSize);
  Put16(out, 1);
  Put16(out, 24);
  Put32(out, 0);  // BI_RGB
  Put32(out, pixels);
  Put32(out, 2835);
  Put32(out, 2835);
  Put32(out, 0);
  Put32(out, 0);
  // A positive height in the header means the bottom row is stored first, so the top-down picture
  // is copied in reverse.
  for (int y = kSize - 1; y >= 0; --y) {
    out.insert(out.end(), bgr.begin() + y * kSize * 3, bgr.begin() + (y + 1) * kSize * 3);
    out.resize(out.size() + row - kSize * 3, 0);
  }
  return out;
}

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
    const std::vector<std::uint8_t> bmp = EncodeBmp(DrawFrame(frame));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // Closing is checked too, because buffered bytes may reach the disk only then.
    if (f == nullptr || std::fwrite(bmp.data(), 1, bmp.size(), f) != bmp.size() || std::fclose(f) != 0) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
      return 1;
    }
  }
  return 0;
}
