#include "video/cpu_scalers.h"

#include <gtest/gtest.h>
#include <libyuv/cpu_id.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#include <cstdint>
#include <vector>

namespace cv::video {
namespace {

struct Geometry {
  int sw, sh, dw, dh;
};

// Busy content with every value, so that a wrong position or weight shows.
std::vector<std::uint8_t> Noise(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(n);
  for (std::uint8_t& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return bytes;
}

// The scalers claim libyuv's pixels; libyuv's column filters round one way
// with SSSE3 and another in plain C, and ours follow the SSSE3 ones.
bool SameRoundingAsLibyuv() { return libyuv::TestCpuFlag(libyuv::kCpuHasSSSE3) != 0; }

TEST(PlaneShrinkerTest, GivesLibyuvBilinearPixels) {
  if (!SameRoundingAsLibyuv()) GTEST_SKIP() << "libyuv filters in plain C here";
  const Geometry table[] = {
      {1920, 1080, 208, 121}, {1920, 1080, 558, 328}, {1920, 1080, 1678, 988}, {704, 570, 208, 121},
      {704, 570, 558, 328},   {352, 285, 104, 61},    {352, 285, 279, 164},    {17, 9, 5, 4},
      {33, 20, 31, 19},       {3, 3, 2, 2},           {1000, 7, 9, 2},         {40, 400, 39, 3},
  };
  PlaneShrinker shrinker;
  for (const Geometry& g : table) {
    SCOPED_TRACE(testing::Message() << g.sw << "x" << g.sh << " -> " << g.dw << "x" << g.dh);
    const int src_stride = g.sw + 13, dst_stride = g.dw + 5;
    const std::vector<std::uint8_t> src = Noise(static_cast<std::size_t>(src_stride) * g.sh, g.sw * 31u + g.dh);
    std::vector<std::uint8_t> ours(static_cast<std::size_t>(dst_stride) * g.dh);
    std::vector<std::uint8_t> theirs = ours;
    // Twice: the second call takes the column tables worked out by the first.
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(shrinker.Scale(src.data(), src_stride, g.sw, g.sh, ours.data(), dst_stride, g.dw, g.dh));
      libyuv::ScalePlane(src.data(), src_stride, g.sw, g.sh, theirs.data(), dst_stride, g.dw, g.dh,
                         libyuv::kFilterBilinear);
      for (int y = 0; y < g.dh; ++y)
        for (int x = 0; x < g.dw; ++x)
          ASSERT_EQ(ours[y * dst_stride + x], theirs[y * dst_stride + x]) << "at " << x << "," << y;
    }
  }
}

TEST(PlaneShrinkerTest, LeavesLibyuvItsOwnPaths) {
  const Geometry table[] = {
      {704, 576, 352, 288},  // half
      {640, 480, 480, 360},  // three quarters
      {640, 480, 240, 180},  // three eighths
      {640, 480, 160, 120},  // a quarter
      {90, 90, 40, 30},      // a third of the height
      {100, 100, 120, 50},   // wider
      {100, 100, 50, 100},   // as tall
      {1, 50, 1, 20},        // one column
  };
  PlaneShrinker shrinker;
  std::vector<std::uint8_t> src(1000 * 1000), dst(1000 * 1000);
  for (const Geometry& g : table)
    EXPECT_FALSE(shrinker.Scale(src.data(), g.sw, g.sw, g.sh, dst.data(), g.dw, g.dw, g.dh))
        << g.sw << "x" << g.sh << " -> " << g.dw << "x" << g.dh;
}

TEST(ArgbGrowerTest, GivesLibyuvBilinearPixelsInTheClip) {
  if (!SameRoundingAsLibyuv()) GTEST_SKIP() << "libyuv filters in plain C here";
  struct Case {
    Geometry g;
    int cx, cy, cw, ch;
  };
  const Case table[] = {
      {{704, 570, 1678, 988}, 0, 0, 1678, 988},     // D1 maximised
      {{352, 285, 558, 328}, 0, 0, 558, 328},       // CIF into a 3x3 cell
      {{1678, 988, 3356, 1976}, 839, 494, 1678, 988},  // zoom 2 about the middle
      {{558, 328, 1116, 656}, 0, 0, 558, 328},      // zoom 2 at the top left
      {{558, 328, 1116, 656}, 558, 328, 558, 328},  // and at the bottom right
      {{208, 121, 250, 145}, 17, 9, 190, 120},      // a wheel notch, panned
      {{2, 2, 5, 3}, 0, 0, 5, 3},
      {{3, 7, 4, 9}, 1, 2, 3, 6},
  };
  ArgbGrower grower;
  for (const Case& c : table) {
    const Geometry& g = c.g;
    SCOPED_TRACE(testing::Message() << g.sw << "x" << g.sh << " -> " << g.dw << "x" << g.dh << " clip " << c.cx
                                    << "," << c.cy << " " << c.cw << "x" << c.ch);
    const int src_stride = g.sw * 4 + 20, dst_stride = c.cw * 4 + 4;
    // Exactly as large as the rows need, so that reading past them shows under ASan.
    const std::vector<std::uint8_t> src =
        Noise(static_cast<std::size_t>(src_stride) * (g.sh - 1) + g.sw * 4, g.sw * 3u + g.dw);
    std::vector<std::uint8_t> ours(static_cast<std::size_t>(dst_stride) * c.ch);
    std::vector<std::uint8_t> theirs = ours;
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(grower.Scale(src.data(), src_stride, g.sw, g.sh, ours.data(), dst_stride, g.dw, g.dh, c.cx, c.cy,
                               c.cw, c.ch));
      // libyuv takes the picture's origin, which may lie outside the clip's buffer.
      const auto origin = reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::intptr_t>(theirs.data()) -
                                                          static_cast<std::intptr_t>(c.cy) * dst_stride - c.cx * 4);
      ASSERT_EQ(libyuv::ARGBScaleClip(src.data(), src_stride, g.sw, g.sh, origin, dst_stride, g.dw, g.dh, c.cx,
                                      c.cy, c.cw, c.ch, libyuv::kFilterBilinear),
                0);
      EXPECT_EQ(ours, theirs);
    }
  }
}

TEST(ArgbGrowerTest, LeavesLibyuvShrinkingAndBadClips) {
  struct Case {
    Geometry g;
    int cx, cy, cw, ch;
  };
  const Case table[] = {
      {{100, 100, 80, 120}, 0, 0, 80, 120},  // narrower
      {{100, 100, 120, 100}, 0, 0, 120, 100},  // as tall
      {{1, 10, 5, 20}, 0, 0, 5, 20},         // one column
      {{10, 10, 20, 20}, 15, 0, 10, 20},     // clip past the right edge
      {{10, 10, 20, 20}, 0, 0, 0, 20},       // empty clip
  };
  ArgbGrower grower;
  std::vector<std::uint8_t> src(100 * 100 * 4), dst(200 * 200 * 4);
  for (const Case& c : table)
    EXPECT_FALSE(grower.Scale(src.data(), c.g.sw * 4, c.g.sw, c.g.sh, dst.data(), c.g.dw * 4, c.g.dw, c.g.dh, c.cx,
                              c.cy, c.cw, c.ch))
        << c.g.sw << "x" << c.g.sh << " -> " << c.g.dw << "x" << c.g.dh;
}

TEST(NearestArgbScalerTest, GivesLibyuvPointSampledPixels) {
  const Geometry table[] = {
      {1680, 990, 1678, 988}, {210, 123, 208, 121}, {560, 330, 558, 328},
      {5, 5, 3, 3},           {100, 50, 99, 49},    {64, 64, 64, 62},
  };
  NearestArgbScaler scaler;
  for (const Geometry& g : table) {
    SCOPED_TRACE(testing::Message() << g.sw << "x" << g.sh << " -> " << g.dw << "x" << g.dh);
    const int src_stride = g.sw * 4 + 12, dst_stride = g.dw * 4 + 8;
    const std::vector<std::uint8_t> src = Noise(static_cast<std::size_t>(src_stride) * g.sh, g.sw + 7u * g.dh);
    std::vector<std::uint8_t> ours(static_cast<std::size_t>(dst_stride) * g.dh);
    std::vector<std::uint8_t> theirs = ours;
    ASSERT_TRUE(scaler.Scale(src.data(), src_stride, g.sw, g.sh, ours.data(), dst_stride, g.dw, g.dh));
    libyuv::ARGBScale(src.data(), src_stride, g.sw, g.sh, theirs.data(), dst_stride, g.dw, g.dh,
                      libyuv::kFilterNone);
    EXPECT_EQ(ours, theirs);
  }
}

TEST(NearestArgbScalerTest, LeavesLibyuvWholeStepsAndGrowing) {
  const Geometry table[] = {{4, 4, 2, 2}, {9, 9, 3, 3}, {10, 10, 12, 12}, {50, 50, 60, 40}};
  NearestArgbScaler scaler;
  std::vector<std::uint8_t> src(100 * 100 * 4), dst(100 * 100 * 4);
  for (const Geometry& g : table)
    EXPECT_FALSE(scaler.Scale(src.data(), g.sw * 4, g.sw, g.sh, dst.data(), g.dw * 4, g.dw, g.dh))
        << g.sw << "x" << g.sh << " -> " << g.dw << "x" << g.dh;
}

}  // namespace
}  // namespace cv::video
