// Scalers of the CPU backend for the geometry it uses picture after picture.
// They give the pixels of libyuv's bilinear ScalePlane and point-sampled
// ARGBScale, with the per-column work (positions, weights, runs) worked out
// once per geometry instead of once per row. Where libyuv takes a path of its
// own (exact ratios, growing), they answer false and the caller uses libyuv.
#pragma once

#include <cstdint>
#include <vector>

namespace cv::video {

// Bilinear shrinking of one 8-bit plane, as libyuv::ScalePlane(kFilterBilinear).
class PlaneShrinker {
 public:
  bool Scale(const std::uint8_t* src, int src_stride, int src_width, int src_height, std::uint8_t* dst,
             int dst_stride, int dst_width, int dst_height);

 private:
  struct Columns {
    int src_width = 0;
    int dst_width = 0;
    std::vector<std::uint32_t> index;   // per output: left source column
    std::vector<std::uint8_t> weight;   // per output: weight of the right one, 0..127
    // Groups of up to eight outputs whose two source columns lie in 16 bytes
    // from `block_base`: a byte shuffle and the weight pairs.
    std::vector<std::uint32_t> block_base;
    std::vector<std::uint8_t> block_count;
    std::vector<std::uint8_t> block_shuffle;  // 16 per group
    std::vector<std::uint8_t> block_weights;  // 16 per group
  };

  const Columns& ColumnsFor(int src_width, int dst_width);
  static void FilterRow(const Columns& c, const std::uint8_t* row, std::uint8_t* dst);

  Columns cache_[2];  // luma and chroma geometry
  int next_ = 0;
  std::vector<std::uint8_t> row_;
};

// Point sampling of a BGRX picture into a slightly different size, as
// libyuv::ARGBScale(kFilterNone): whole runs of source pixels are copied.
class NearestArgbScaler {
 public:
  bool Scale(const std::uint8_t* src, int src_stride, int src_width, int src_height, std::uint8_t* dst,
             int dst_stride, int dst_width, int dst_height);

 private:
  struct Run {
    int dst = 0;
    int src = 0;
    int length = 0;
  };
  int src_width_ = 0;
  int dst_width_ = 0;
  std::vector<Run> runs_;
};

}  // namespace cv::video
