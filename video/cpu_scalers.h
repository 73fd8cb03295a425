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

// Bilinear growing of a BGRX picture, as libyuv::ARGBScaleClip(kFilterBilinear)
// when both sides grow: each source row is filtered across once, and each
// output row blends the two filtered rows around it. Only the clip rectangle
// of the `dst_width` x `dst_height` picture is written; `dst` is its top-left
// pixel.
class ArgbGrower {
 public:
  bool Scale(const std::uint8_t* src, int src_stride, int src_width, int src_height, std::uint8_t* dst,
             int dst_stride, int dst_width, int dst_height, int clip_x, int clip_y, int clip_width, int clip_height);

 private:
  void FilterRow(const std::uint8_t* src_row, std::uint8_t* out) const;

  int src_width_ = 0;
  int dst_width_ = 0;
  int clip_x_ = 0;
  int clip_width_ = 0;
  std::vector<std::uint32_t> index_;  // per output: left source pixel
  std::vector<std::uint8_t> weight_;  // per output: weight of the right one, 0..127
  // Pairs of outputs: a byte shuffle from 16 bytes at `pair_base_` and the
  // channel weights, 16 each.
  std::vector<std::uint32_t> pair_base_;
  std::vector<std::uint8_t> pair_shuffle_;
  std::vector<std::uint8_t> pair_weights_;
  std::vector<std::uint8_t> rows_[2];
  int row_source_[2] = {-1, -1};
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
