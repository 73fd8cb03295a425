/*
 * Resizes pictures on the CPU: one class shrinks a plane of bytes with bilinear filtering, one
 * grows a clipped part of an ARGB picture, and one shrinks ARGB by copying the nearest pixels. A
 * Scale() that does not handle the sizes returns false before it writes to dst, so the caller can
 * still take another way. Positions and weights along a row are worked out once and kept until the
 * widths change, and the row loops then read these tables. Scale() changes the tables and row
 * buffers without a lock, so an object serves one thread at a time.
 */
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
// The step that puts the last output exactly on the last source pixel.
int FixedDiv1(int num, int div) {
  // div - 1 steps add up to at most (num - 1) * 65536 - 1, so the last index is at most num - 2
  // and its right neighbour is still inside. For num 2 and div 3 the step is 32767 and the last
  // position 65534, which is index 0. div must be above 1.
  return static_cast<int>(((static_cast<std::int64_t>(num) << 16) - 0x00010001) / (div - 1));
}

constexpr int kBlock = 8;     // outputs per group
constexpr int kSpan = 16;     // source bytes one group may read
// A group loads 16 bytes from its first pixel even near the end of the row, so the row buffer has
// to be this much longer than the row.
constexpr int kSlack = kSpan;  // readable bytes past the end of a row

#ifdef CV_HAVE_SSSE3_PATH
bool HasSsse3() {
  // Asked once; later calls read the stored answer.
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

}  // namespace

// Two entries are replaced in turn, so two pairs of widths can alternate without being worked out
// again, while a third pushes out the older one. The returned reference holds until its entry is
// replaced.
const PlaneShrinker::Columns& PlaneShrinker::ColumnsFor(int src_width, int dst_width) {
  for (const Columns& c : cache_)
    if (c.src_width == src_width && c.dst_width == dst_width) return c;
  Columns& c = cache_[next_];
  next_ = (next_ + 1) % 2;
  // The group tables below are appended to, so those of the previous widths must be gone.
  c = Columns{};
  c.src_width = src_width;
  c.dst_width = dst_width;
  const int dx = FixedDiv(src_width, dst_width);
  // Sampling centred on each output pixel: half a step in, less half a pixel.
  const int x = (dx >> 1) - 32768;
  c.index.resize(static_cast<std::size_t>(dst_width));
  c.weight.resize(static_cast<std::size_t>(dst_width));
  // From 10 to 4 pixels the step is 2.5 and the outputs sample at 0.75, 3.25, 5.75 and 8.25. The
  // first is index 0 with weight 96 of 128. As the step is above 1, the last index stays at or
  // below src_width - 2 and index + 1 is still a pixel.
  for (int j = 0; j < dst_width; ++j) {
    const auto at = static_cast<std::uint32_t>(x + static_cast<std::int64_t>(j) * dx);
    c.index[j] = at >> 16;
    c.weight[j] = static_cast<std::uint8_t>((at & 0xFFFF) >> 9);
  }
  // A group takes outputs while both their pixels lie within 16 bytes of its first one. At step
  // 2.5 the first indices are 0, 3, 5, 8, 10, 13 and 15; the last would need byte 16, so the group
  // ends after six. The first output always fits, so the loop moves on.
  for (int j = 0; j < dst_width;) {
    const std::uint32_t base = c.index[j];
    int n = 0;
    while (n < kBlock && j + n < dst_width && c.index[j + n] + 1 - base < kSpan) ++n;
    c.block_base.push_back(base);
    c.block_count.push_back(static_cast<std::uint8_t>(n));
    // Short groups are padded to eight outputs, so the tables of group g start at 16 * g.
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
// One group: the pixel pairs gathered with one byte shuffle, then
// ((128 - f) * a + f * b + 64) >> 7 with the pixels made signed so that the
// multiply-add cannot saturate; the outputs in the low eight bytes.
__attribute__((target("ssse3"))) inline __m128i FilterGroup(const std::uint8_t* pixels, const std::uint8_t* shuffle,
                                                            const std::uint8_t* weights) {
  __m128i pairs = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffle)));
  // Flipping the top bit subtracts 128. The multiply-add takes one unsigned and one signed
  // operand, and a weight can be 128, which no signed byte holds, so the pixels have to be the
  // signed side.
  pairs = _mm_xor_si128(pairs, _mm_set1_epi8(static_cast<char>(0x80)));
  __m128i sum = _mm_maddubs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(weights)), pairs);
  // 0x4040 is 128 * 128 + 64: it gives back the 128 taken from the pixels, whose weights sum to
  // 128, and rounds. With a 200, b 100 and f 32 the sum is 6016, plus 16448 is 22464, and the
  // shift gives 175, the same as the plain formula.
  sum = _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(0x4040)), 7);
  return _mm_packus_epi16(sum, sum);
}

// Writes all `dst_width` outputs. Each group stores eight bytes; the last
// groups of the row go through a small buffer so that nothing is written
// past the row.
__attribute__((target("ssse3"))) void FilterGroups(const std::uint32_t* base, const std::uint8_t* count,
                                                    const std::uint8_t* shuffle, const std::uint8_t* weights,
                                                    std::size_t groups, const std::uint8_t* row, std::uint8_t* dst,
                                                    int dst_width) {
  int j = 0;
  std::size_t g = 0;
  // Eight bytes are stored but j moves by the group's real count, so the next store overwrites the
  // padding. The groups must therefore be written in order.
  for (; g < groups && j + kBlock <= dst_width; ++g) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + j), FilterGroup(row + base[g], shuffle + 16 * g, weights + 16 * g));
    j += count[g];
  }
  if (j >= dst_width) return;
  // Fewer than eight outputs are left and a group brings at least one, so the last store starts at
  // 6 or below and ends within the 16 bytes.
  std::uint8_t tail[2 * kBlock];
  int k = 0;
  for (; g < groups; ++g) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(tail + k), FilterGroup(row + base[g], shuffle + 16 * g, weights + 16 * g));
    k += count[g];
  }
  std::memcpy(dst + j, tail, static_cast<std::size_t>(dst_width - j));
}

// Two groups at a time, one in each 128-bit lane.
__attribute__((target("avx2"))) void FilterGroupsAvx2(const std::uint32_t* base, const std::uint8_t* count,
                                                      const std::uint8_t* shuffle, const std::uint8_t* weights,
                                                      std::size_t groups, const std::uint8_t* row,
                                                      std::uint8_t* dst, int dst_width) {
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i bias = _mm256_set1_epi16(0x4040);
  int j = 0;
  std::size_t g = 0;
  // The second store starts at j + count[g] and is eight bytes long, so that is the one that has
  // to fit in the row.
  for (; g + 1 < groups && j + count[g] + kBlock <= dst_width; g += 2) {
    const __m256i pixels =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base[g]))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base[g + 1])), 1);
    __m256i pairs =
        _mm256_shuffle_epi8(pixels, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shuffle + 16 * g)));
    pairs = _mm256_xor_si256(pairs, flip);
    __m256i sum =
        _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + 16 * g)), pairs);
    sum = _mm256_srli_epi16(_mm256_add_epi16(sum, bias), 7);
    // Shuffle and pack work within each 128-bit lane, so the two groups do not mix and each leaves
    // its outputs in the low half of its lane.
    const __m256i packed = _mm256_packus_epi16(sum, sum);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + j), _mm256_castsi256_si128(packed));
    j += count[g];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + j), _mm256_extracti128_si256(packed, 1));
    j += count[g + 1];
  }
  // Base values count from the start of the source row, so row stays as it is while the tables and
  // dst move on.
  FilterGroups(base + g, count + g, shuffle + 16 * g, weights + 16 * g, groups - g, row, dst + j, dst_width - j);
}
#endif

}  // namespace

// The three ways give the same bytes. The vector ones load 16 bytes at a time, so row needs kSlack
// readable bytes behind its last pixel; the plain loop does not.
void PlaneShrinker::FilterRow(const Columns& c, const std::uint8_t* row, std::uint8_t* dst) {
#ifdef CV_HAVE_SSSE3_PATH
  if (HasAvx2()) {
    FilterGroupsAvx2(c.block_base.data(), c.block_count.data(), c.block_shuffle.data(), c.block_weights.data(),
                     c.block_base.size(), row, dst, c.dst_width);
    return;
  }
  if (HasSsse3()) {
    FilterGroups(c.block_base.data(), c.block_count.data(), c.block_shuffle.data(), c.block_weights.data(),
                 c.block_base.size(), row, dst, c.dst_width);
    return;
  }
#endif
  for (int j = 0; j < c.dst_width; ++j) {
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
  // Both directions must match a ratio for it to be refused: 640 x 480 to 480 x 360 is three
  // quarters each way and returns false, while 480 x 300 is handled here.
  if ((4 * dw == 3 * sw && 4 * dh == 3 * sh) || (2 * dw == sw && 2 * dh == sh) ||
      (8 * dw == 3 * sw && (8 * dh == 3 * sh || dh == (3 * sh + 7) / 8)) || (4 * dw == sw && 4 * dh == sh))
    return false;

  const Columns& columns = ColumnsFor(sw, dw);
  row_.resize(static_cast<std::size_t>(sw) + kSlack);
  const int dy = FixedDiv(sh, dh);
  // The position of the last row with no fraction. Positions are held to it, so the row below the
  // last one is not read.
  const int max_y = (sh - 1) << 16;
  int y = (dy >> 1) - 32768;
  if (y > max_y) y = max_y;
  for (int j = 0; j < dh; ++j) {
    const int yi = y >> 16;
    const int yf = (y >> 8) & 255;
    const std::uint8_t* top = src + static_cast<std::ptrdiff_t>(yi) * src_stride;
    // The row below is read only with a fraction.
    const std::uint8_t* below = yf != 0 ? top + src_stride : top;
    // Shrinking skips rows, which the hardware does not foresee: the rows of
    // the next output are asked for while this one is worked out.
    const int next_y = y + dy > max_y ? max_y : y + dy;
    if (j + 1 < dh) {
      const std::uint8_t* next = src + static_cast<std::ptrdiff_t>(next_y >> 16) * src_stride;
      for (int at = 0; at < sw; at += 64) {
        __builtin_prefetch(next + at);
        // At max_y there is no row below to ask for.
        if (next_y < max_y) __builtin_prefetch(next + src_stride + at);
      }
    }
    // Blends the two rows first, with yf in 256ths, and filters the single result sideways. This
    // way the horizontal filter runs once per output row and not twice.
    libyuv::InterpolatePlane(top, 0, below, 0, row_.data(), 0, sw, 1, yf);
    FilterRow(columns, row_.data(), dst + static_cast<std::ptrdiff_t>(j) * dst_stride);
    y = next_y;
  }
  return true;
}

namespace {

#ifdef CV_HAVE_SSSE3_PATH
// Pairs of outputs: ((127 - f) * a + f * b) >> 7 per channel, the pixels
// gathered with one byte shuffle. Returns the outputs written.
__attribute__((target("ssse3"))) inline __m128i FilterPixelPair(const std::uint8_t* pixels,
                                                                 const std::uint8_t* shuffle,
                                                                 const std::uint8_t* weights) {
  const __m128i lined = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffle)));
  // The weights sum to 127 and fit a signed byte, so the pixels can stay unsigned. The largest sum
  // is 127 * 255 = 32385, below the 32767 where the multiply-add saturates. Nothing is added for
  // rounding, and the plain loop in ArgbGrower::FilterRow must keep to the same formula.
  return _mm_srli_epi16(_mm_maddubs_epi16(lined, _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights))), 7);
}

__attribute__((target("ssse3"))) int FilterPixelPairs(const std::uint32_t* base, const std::uint8_t* shuffle,
                                                       const std::uint8_t* weights, std::size_t pairs,
                                                       const std::uint8_t* row, std::uint8_t* out) {
  std::size_t p = 0;
  // Two pairs fill one 16-byte store, which is exactly four ARGB pixels, so nothing is written
  // past the outputs.
  for (; p + 1 < pairs; p += 2) {
    const __m128i first = FilterPixelPair(row + base[p], shuffle + 16 * p, weights + 16 * p);
    const __m128i second = FilterPixelPair(row + base[p + 1], shuffle + 16 * (p + 1), weights + 16 * (p + 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * p), _mm_packus_epi16(first, second));
  }
  if (p < pairs) {
    const __m128i last = FilterPixelPair(row + base[p], shuffle + 16 * p, weights + 16 * p);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * p), _mm_packus_epi16(last, last));
    ++p;
  }
  return static_cast<int>(2 * p);
}
#endif

}  // namespace

void ArgbGrower::FilterRow(const std::uint8_t* src_row, std::uint8_t* out) const {
  int i = 0;
#ifdef CV_HAVE_SSSE3_PATH
  if (HasSsse3())
    i = FilterPixelPairs(pair_base_.data(), pair_shuffle_.data(), pair_weights_.data(), pair_base_.size(), src_row,
                         out);
#endif
  // Finishes what the pairs left: an odd last output, those too near the end of the source row for
  // a 16-byte load, or the whole row without SSSE3.
  for (; i < clip_width_; ++i) {
    const std::uint8_t* a = src_row + static_cast<std::size_t>(index_[i]) * 4;
    const int f = weight_[i];
    for (int c = 0; c < 4; ++c) out[4 * i + c] = static_cast<std::uint8_t>(((127 - f) * a[c] + f * a[4 + c]) >> 7);
  }
}

bool ArgbGrower::Scale(const std::uint8_t* src, int src_stride, int src_width, int src_height, std::uint8_t* dst,
                       int dst_stride, int dst_width, int dst_height, int clip_x, int clip_y, int clip_width,
                       int clip_height) {
  const int sw = src_width, sh = src_height, dw = dst_width, dh = dst_height;
  if (src == nullptr || dst == nullptr || sw < 2 || sh < 2 || sw >= 32768 || sh >= 32768 || dw <= sw || dh <= sh ||
      dw >= 32768 || dh >= 32768)
    return false;
  if (clip_x < 0 || clip_y < 0 || clip_width < 1 || clip_height < 1 || clip_x + clip_width > dw ||
      clip_y + clip_height > dh)
    return false;
  const int dx = FixedDiv1(sw, dw);
  const int dy = FixedDiv1(sh, dh);
  if (((dx | dy) & 0xFFFF) == 0 || dx == 0x10000) return false;

  if (src_width_ != sw || dst_width_ != dw || clip_x_ != clip_x || clip_width_ != clip_width) {
    // Clears the key first. If an allocation below throws, the half-filled tables cannot be taken
    // for good ones later, since a real source width is at least 2.
    src_width_ = dst_width_ = clip_x_ = clip_width_ = 0;
    index_.resize(static_cast<std::size_t>(clip_width));
    weight_.resize(static_cast<std::size_t>(clip_width));
    for (int i = 0; i < clip_width; ++i) {
      // Counted from the left edge of the whole output and not of the clip, so a clipped part gets
      // the same pixels as a full scaling. From 100 to 200 pixels the step is 32603, and output 3
      // is at 97809: index 1, weight 63.
      const std::int64_t at = static_cast<std::int64_t>(clip_x + i) * dx;
      index_[i] = static_cast<std::uint32_t>(at >> 16);
      weight_[i] = static_cast<std::uint8_t>((at & 0xFFFF) >> 9);
    }
    pair_base_.clear();
    pair_shuffle_.clear();
    pair_weights_.clear();
    const std::size_t row_bytes = static_cast<std::size_t>(sw) * 4;
    // Positions only grow, so once a pair is too near the end of the row the later ones are too,
    // and the loop can stop.
    for (int i = 0; i + 1 < clip_width; i += 2) {
      const std::uint32_t base = index_[i] * 4;
      // Growing moves at most one pixel per output: both pairs lie in 12
      // bytes; the 16 read must stay inside the source row.
      if (base + 16 > row_bytes) break;
      pair_base_.push_back(base);
      for (int k = 0; k < 2; ++k) {
        // 0 or 4 bytes, as neighbouring outputs start at the same pixel or the next one. The
        // shuffle puts each channel of the left pixel beside the same channel of the right one, so
        // one multiply-add blends them.
        const auto left = static_cast<std::uint8_t>((index_[i + k] - index_[i]) * 4);
        const std::uint8_t f = weight_[i + k];
        for (int c = 0; c < 4; ++c) {
          pair_shuffle_.push_back(static_cast<std::uint8_t>(left + c));
          pair_shuffle_.push_back(static_cast<std::uint8_t>(left + 4 + c));
          pair_weights_.push_back(static_cast<std::uint8_t>(127 - f));
          pair_weights_.push_back(f);
        }
      }
    }
    src_width_ = sw;
    dst_width_ = dw;
    clip_x_ = clip_x;
    clip_width_ = clip_width;
  }

  const std::size_t row_bytes = static_cast<std::size_t>(clip_width) * 4;
  for (std::vector<std::uint8_t>& r : rows_) r.resize(row_bytes + kSlack);
  // A new picture: rows filtered for the last one are stale.
  row_source_[0] = row_source_[1] = -1;
  // Returns the filtered row if it is still held, otherwise fills the slot that does not hold
  // `keep`, because the caller may need that other row for the same output. With rows 3 and 4 held
  // and output moving to 4 and 5, row 4 is reused and 5 replaces 3.
  const auto filtered = [&](int source_row, int keep) -> const std::uint8_t* {
    for (int k = 0; k < 2; ++k)
      if (row_source_[k] == source_row) return rows_[k].data();
    const int slot = row_source_[0] == keep ? 1 : 0;
    FilterRow(src + static_cast<std::ptrdiff_t>(source_row) * src_stride, rows_[slot].data());
    row_source_[slot] = source_row;
    return rows_[slot].data();
  };
  for (int j = 0; j < clip_height; ++j) {
    const std::int64_t at = static_cast<std::int64_t>(clip_y + j) * dy;
    const int yi = static_cast<int>(at >> 16);
    const int yf = static_cast<int>((at >> 8) & 255);
    const std::uint8_t* top = filtered(yi, yi + 1);
    // With a fraction the row below exists, as the step keeps yi at or below sh - 2.
    const std::uint8_t* below = yf != 0 ? filtered(yi + 1, yi) : top;
    libyuv::InterpolatePlane(top, 0, below, 0, dst + static_cast<std::ptrdiff_t>(j) * dst_stride, 0,
                             static_cast<int>(row_bytes), 1, yf);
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
    // Half a step in, so each output takes the pixel under its centre. From 8 to 6 pixels the
    // sources are 0, 1, 3, 4, 5 and 7, which gives three runs of 2, 3 and 1 pixels.
    const int x = dx >> 1;
    for (int i = 0; i < dw; ++i) {
      const int s = static_cast<int>((x + static_cast<std::int64_t>(i) * dx) >> 16);
      if (!runs_.empty() && runs_.back().src + runs_.back().length == s)
        ++runs_.back().length;
      else
        runs_.push_back(Run{i, s, 1});
    }
    // Stored even if the runs turn out too many, so the next picture of this size is refused
    // without building them again.
    src_width_ = sw;
    dst_width_ = dw;
  }
  // Copies pay off only for long runs.
  if (runs_.size() > 16) return false;
  const int y = dy >> 1;
  for (int j = 0; j < dh; ++j) {
    // The largest position stays below sh, so no clamp is needed.
    const std::uint8_t* from = src + ((y + static_cast<std::int64_t>(j) * dy) >> 16) * src_stride;
    std::uint8_t* to = dst + static_cast<std::ptrdiff_t>(j) * dst_stride;
    for (const Run& r : runs_)
      std::memcpy(to + static_cast<std::size_t>(r.dst) * 4, from + static_cast<std::size_t>(r.src) * 4,
                  static_cast<std::size_t>(r.length) * 4);
  }
  return true;
}

}  // namespace cv::video
