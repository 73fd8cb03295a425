#include "video/cpu_scalers.h"

#include <libyuv/planar_functions.h>

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CV_HAVE_SSSE3_PATH 1
#endif

namespace cv::video {

namespace {

// 16.16 fixed-point steps, rounded as libyuv rounds them.
int FixedDiv(int num, int div) { return static_cast<int>((static_cast<std::int64_t>(num) << 16) / div); }

constexpr int kBlock = 8;     // outputs per group
constexpr int kSpan = 16;     // source bytes one group may read
constexpr int kSlack = kSpan;  // readable bytes past the end of a row

#ifdef CV_HAVE_SSSE3_PATH
bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

}  // namespace

const PlaneShrinker::Columns& PlaneShrinker::ColumnsFor(int src_width, int dst_width) {
  for (const Columns& c : cache_)
    if (c.src_width == src_width && c.dst_width == dst_width) return c;
  Columns& c = cache_[next_];
  next_ = (next_ + 1) % 2;
  c = Columns{};
  c.src_width = src_width;
  c.dst_width = dst_width;
  const int dx = FixedDiv(src_width, dst_width);
  // Sampling centred on each output pixel: half a step in, less half a pixel.
  const int x = (dx >> 1) - 32768;
  c.index.resize(static_cast<std::size_t>(dst_width));
  c.weight.resize(static_cast<std::size_t>(dst_width));
  for (int j = 0; j < dst_width; ++j) {
    const auto at = static_cast<std::uint32_t>(x + static_cast<std::int64_t>(j) * dx);
    c.index[j] = at >> 16;
    c.weight[j] = static_cast<std::uint8_t>((at & 0xFFFF) >> 9);
  }
  for (int j = 0; j < dst_width;) {
    const std::uint32_t base = c.index[j];
    int n = 0;
    while (n < kBlock && j + n < dst_width && c.index[j + n] + 1 - base < kSpan) ++n;
    c.block_base.push_back(base);
    c.block_count.push_back(static_cast<std::uint8_t>(n));
    for (int k = 0; k < kBlock; ++k) {
      const bool used = k < n;
      const std::uint32_t left = used ? c.index[j + k] - base : 0;
      const std::uint8_t f = used ? c.weight[j + k] : 0;
      // 0x80 selects zero; its weights are zero too.
      c.block_shuffle.push_back(used ? static_cast<std::uint8_t>(left) : 0x80);
      c.block_shuffle.push_back(used ? static_cast<std::uint8_t>(left + 1) : 0x80);
      c.block_weights.push_back(used ? static_cast<std::uint8_t>(128 - f) : 0);
      c.block_weights.push_back(f);
    }
    j += n;
  }
  return c;
}

namespace {

#ifdef CV_HAVE_SSSE3_PATH
// Each group: the pixel pairs gathered with one byte shuffle, then
// ((128 - f) * a + f * b + 64) >> 7 with the pixels made signed so that
// the multiply-add cannot saturate. Returns the outputs written.
__attribute__((target("ssse3"))) int FilterGroups(const std::uint32_t* base, const std::uint8_t* count,
                                                   const std::uint8_t* shuffle, const std::uint8_t* weights,
                                                   std::size_t groups, const std::uint8_t* row, std::uint8_t* dst,
                                                   int dst_width) {
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i bias = _mm_set1_epi16(0x4040);
  int j = 0;
  for (std::size_t g = 0; g < groups && j + kBlock <= dst_width; ++g) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base[g]));
    __m128i pairs = _mm_shuffle_epi8(pixels, _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffle + 16 * g)));
    pairs = _mm_xor_si128(pairs, flip);
    __m128i sum = _mm_maddubs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 16 * g)), pairs);
    sum = _mm_srli_epi16(_mm_add_epi16(sum, bias), 7);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + j), _mm_packus_epi16(sum, sum));
    j += count[g];
  }
  return j;
}
#endif

}  // namespace

void PlaneShrinker::FilterRow(const Columns& c, const std::uint8_t* row, std::uint8_t* dst) {
  int j = 0;
#ifdef CV_HAVE_SSSE3_PATH
  if (HasSsse3())
    j = FilterGroups(c.block_base.data(), c.block_count.data(), c.block_shuffle.data(), c.block_weights.data(),
                     c.block_base.size(), row, dst, c.dst_width);
#endif
  for (; j < c.dst_width; ++j) {
    const int a = row[c.index[j]];
    const int b = row[c.index[j] + 1];
    const int f = c.weight[j];
    dst[j] = static_cast<std::uint8_t>(((128 - f) * a + f * b + 64) >> 7);
  }
}

bool PlaneShrinker::Scale(const std::uint8_t* src, int src_stride, int src_width, int src_height, std::uint8_t* dst,
                          int dst_stride, int dst_width, int dst_height) {
  const int sw = src_width, sh = src_height, dw = dst_width, dh = dst_height;
  // Only the general shrink; libyuv has paths of its own for the rest.
  if (src == nullptr || dst == nullptr || sw < 2 || sh < 2 || sw >= 32768 || sh >= 32768 || dw < 1 || dh < 1 ||
      dw >= sw || dh >= sh || dh * 3 == sh)
    return false;
  if ((4 * dw == 3 * sw && 4 * dh == 3 * sh) || (2 * dw == sw && 2 * dh == sh) ||
      (8 * dw == 3 * sw && (8 * dh == 3 * sh || dh == (3 * sh + 7) / 8)) || (4 * dw == sw && 4 * dh == sh))
    return false;

  const Columns& columns = ColumnsFor(sw, dw);
  row_.resize(static_cast<std::size_t>(sw) + kSlack);
  const int dy = FixedDiv(sh, dh);
  const int max_y = (sh - 1) << 16;
  int y = (dy >> 1) - 32768;
  if (y > max_y) y = max_y;
  for (int j = 0; j < dh; ++j) {
    const int yi = y >> 16;
    const int yf = (y >> 8) & 255;
    const std::uint8_t* top = src + static_cast<std::ptrdiff_t>(yi) * src_stride;
    // The row below is read only with a fraction.
    const std::uint8_t* below = yf != 0 ? top + src_stride : top;
    libyuv::InterpolatePlane(top, 0, below, 0, row_.data(), 0, sw, 1, yf);
    FilterRow(columns, row_.data(), dst + static_cast<std::ptrdiff_t>(j) * dst_stride);
    y += dy;
    if (y > max_y) y = max_y;
  }
  return true;
}

bool NearestArgbScaler::Scale(const std::uint8_t* src, int src_stride, int src_width, int src_height,
                              std::uint8_t* dst, int dst_stride, int dst_width, int dst_height) {
  const int sw = src_width, sh = src_height, dw = dst_width, dh = dst_height;
  if (src == nullptr || dst == nullptr || dw < 1 || dh < 1 || dw > sw || dh > sh || sw >= 32768 || sh >= 32768)
    return false;
  const int dx = FixedDiv(sw, dw);
  const int dy = FixedDiv(sh, dh);
  // Whole steps both ways take libyuv's own copies.
  if (((dx | dy) & 0xFFFF) == 0) return false;
  if (src_width_ != sw || dst_width_ != dw) {
    runs_.clear();
    src_width_ = 0;
    const int x = dx >> 1;
    for (int i = 0; i < dw; ++i) {
      const int s = static_cast<int>((x + static_cast<std::int64_t>(i) * dx) >> 16);
      if (!runs_.empty() && runs_.back().src + runs_.back().length == s)
        ++runs_.back().length;
      else
        runs_.push_back(Run{i, s, 1});
    }
    src_width_ = sw;
    dst_width_ = dw;
  }
  // Copies pay off only for long runs.
  if (runs_.size() > 16) return false;
  const int y = dy >> 1;
  for (int j = 0; j < dh; ++j) {
    const std::uint8_t* from = src + ((y + static_cast<std::int64_t>(j) * dy) >> 16) * src_stride;
    std::uint8_t* to = dst + static_cast<std::ptrdiff_t>(j) * dst_stride;
    for (const Run& r : runs_)
      std::memcpy(to + static_cast<std::size_t>(r.dst) * 4, from + static_cast<std::size_t>(r.src) * 4,
                  static_cast<std::size_t>(r.length) * 4);
  }
  return true;
}

}  // namespace cv::video
