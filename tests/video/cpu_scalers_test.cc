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
