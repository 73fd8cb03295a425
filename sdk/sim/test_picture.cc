#include "sdk/sim/test_picture.h"

#include <cstdio>
#include <string>

namespace kevo_sim {
namespace {

// 3x5 glyphs, one row per 3 bits, top row first.
struct Glyph {
  char c;
  std::uint16_t rows[5];
};
constexpr Glyph kGlyphs[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 7, 1, 7}},
    {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 1, 1}},
    {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {'C', {7, 4, 4, 4, 7}}, {'F', {7, 4, 6, 4, 4}},
    {':', {0, 2, 0, 2, 0}},
};

const Glyph* FindGlyph(char c) {
  for (const Glyph& g : kGlyphs) {
    if (g.c == c) return &g;
  }
  return nullptr;
}

// Draws white text on a black box, in luma only, so the tint stays. Right and bottom edges are
// clipped, but left and top must not be negative. Five characters take a box of 5 * 12 + 3 = 63 by
// 21 pixels.
void DrawText(std::uint8_t* y_plane, int width, int height, int left, int top, const std::string& text) {
  constexpr int kScale = 3;
  constexpr int kAdvance = 4 * kScale;
  const int box_w = static_cast<int>(text.size()) * kAdvance + kScale;
  const int box_h = 7 * kScale;
  for (int y = top; y < top + box_h && y < height; ++y) {
    for (int x = left; x < left + box_w && x < width; ++x) y_plane[y * width + x] = 16;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const Glyph* g = FindGlyph(text[i]);
    // A character without a glyph, such as the space, still takes up its cell and shows as black.
    if (g == nullptr) continue;
    const int gx = left + kScale + static_cast<int>(i) * kAdvance;
    const int gy = top + kScale;
    for (int row = 0; row < 5; ++row) {
      for (int col = 0; col < 3; ++col) {
        // Bit 2 is the left column: a row value of 6 (binary 110) lights columns 0 and 1.
        if (((g->rows[row] >> (2 - col)) & 1) == 0) continue;
        for (int dy = 0; dy < kScale; ++dy) {
          for (int dx = 0; dx < kScale; ++dx) {
            const int x = gx + col * kScale + dx;
            const int y = gy + row * kScale + dy;
            if (x < width && y < height) y_plane[y * width + x] = 235;
          }
        }
      }
    }
  }
}

}  // namespace

namespace {

// The moving pattern in the connection's colour, with `text` in its corner.
void Paint(std::uint32_t conn, std::uint64_t step, int width, int height, const std::string& text,
           std::vector<std::uint8_t>& picture) {
  picture.resize(I420Size(width, height));
  std::uint8_t* y_plane = picture.data();
  const int shift = static_cast<int>(step * 4 % 256);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      y_plane[y * width + x] = static_cast<std::uint8_t>(((x + shift) ^ y) & 0xFF);
    }
  }
  const int cw = (width + 1) / 2;
  const int ch = (height + 1) / 2;
  std::uint8_t* u_plane = y_plane + static_cast<std::size_t>(width) * height;
  std::uint8_t* v_plane = u_plane + static_cast<std::size_t>(cw) * ch;
  const auto u = static_cast<std::uint8_t>(64 + conn * 53 % 128);
  const auto v = static_cast<std::uint8_t>(192 - conn * 29 % 128);
  for (int i = 0; i < cw * ch; ++i) {
    u_plane[i] = u;
    v_plane[i] = v;
  }
  DrawText(y_plane, width, height, 4, 4, text);
}

}  // namespace

void RenderTestPicture(std::uint32_t conn, std::uint64_t frame, int width, int height,
                       std::vector<std::uint8_t>& picture) {
  char text[48];
  std::snprintf(text, sizeof text, "C%u F%llu", conn, static_cast<unsigned long long>(frame));
  Paint(conn, frame, width, height, text, picture);
}

void RenderRecordPicture(std::uint32_t conn, std::uint64_t time_ms, int width, int height,
                         std::vector<std::uint8_t>& picture) {
  const std::uint64_t seconds = time_ms / 1000 % 86400;
  char text[48];
  std::snprintf(text, sizeof text, "C%u %02llu:%02llu:%02llu", conn, static_cast<unsigned long long>(seconds / 3600),
                static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60));
  Paint(conn, time_ms / kRecordPictureMs, width, height, text, picture);
}

}  // namespace kevo_sim
