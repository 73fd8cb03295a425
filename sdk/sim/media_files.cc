#include "sdk/sim/media_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "sdk/sim/test_picture.h"

namespace kevo_sim {
namespace {

void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
// Low byte first whatever the host's byte order, as BMP needs: 0x12345678 is stored as 78 56 34
// 12.
void Put32(std::uint8_t* p, std::uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}
std::uint32_t Get16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint32_t Get32(const std::uint8_t* p) { return Get16(p) | (Get16(p + 2) << 16); }

std::uint8_t Clamp(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

constexpr std::size_t kBmpHeaderSize = 54;
constexpr std::string_view kY4mMagic = "YUV4MPEG2 ";
constexpr std::string_view kFrameMarker = "FRAME\n";

}  // namespace

bool WriteBmp(const std::string& path, std::span<const std::uint8_t> i420, int width, int height) {
  if (width <= 0 || height <= 0 || i420.size() < I420Size(width, height)) return false;
  // BMP rows are padded to a multiple of four bytes: width 5 needs 15 bytes and takes 16. The
  // padding stays zero from the vector's fill, as do the header fields not set below.
  const std::size_t row = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
  std::vector<std::uint8_t> data(kBmpHeaderSize + row * height, 0);
  std::uint8_t* h = data.data();
  h[0] = 'B';
  h[1] = 'M';
  Put32(h + 2, static_cast<std::uint32_t>(data.size()));
  Put32(h + 10, kBmpHeaderSize);
  Put32(h + 14, 40);
  Put32(h + 18, static_cast<std::uint32_t>(width));
  Put32(h + 22, static_cast<std::uint32_t>(height));
  Put16(h + 26, 1);
  Put16(h + 28, 24);
  Put32(h + 34, static_cast<std::uint32_t>(row * height));
  Put32(h + 38, 2835);
  Put32(h + 42, 2835);
  const std::uint8_t* y_plane = i420.data();
  // Chroma planes round odd sizes up, so width 5 has 3 chroma samples per row and x = 4 still
  // finds sample 2.
  const int cw = (width + 1) / 2;
  const std::uint8_t* u_plane = y_plane + static_cast<std::size_t>(width) * height;
  const std::uint8_t* v_plane = u_plane + static_cast<std::size_t>(cw) * ((height + 1) / 2);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* out = data.data() + kBmpHeaderSize + row * (height - 1 - y);  // bottom-up
    for (int x = 0; x < width; ++x) {
      const int c = y_plane[y * width + x] - 16;
      const int d = u_plane[(y / 2) * cw + x / 2] - 128;
      const int e = v_plane[(y / 2) * cw + x / 2] - 128;
      // Fixed-point conversion from video-range YUV, scaled by 256, with 128 added for rounding;
      // bytes go out as blue, green, red. With neutral chroma, luma 16 gives 0 and luma 235 gives
      // (298 * 219 + 128) >> 8 = 255. Strong colours leave 0..255, hence the clamp.
      out[3 * x + 0] = Clamp((298 * c + 516 * d + 128) >> 8);
      out[3 * x + 1] = Clamp((298 * c - 100 * d - 208 * e + 128) >> 8);
      out[3 * x + 2] = Clamp((298 * c + 409 * e + 128) >> 8);
    }
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose comes first in the condition so that the file is closed even after a short write; it
  // also flushes, so its failure counts as a write error.
  return std::fclose(f) == 0 && ok;
}

Y4mWriter::~Y4mWriter() { Close(); }

bool Y4mWriter::Open(const std::string& path, int rate_num, int rate_den) {
  Close();
  if (rate_num <= 0 || rate_den <= 0) return false;
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) return false;
  rate_num_ = rate_num;
  rate_den_ = rate_den;
  width_ = 0;
  height_ = 0;
  pictures_ = 0;
  bytes_ = 0;
  return true;
}

bool Y4mWriter::Append(std::span<const std::uint8_t> i420, int width, int height) {
  if (file_ == nullptr || width <= 0 || height <= 0) return false;
  if (width_ == 0) {
    const int n = std::fprintf(file_, "YUV4MPEG2 W%d H%d F%d:%d Ip A1:1 C420jpeg\n", width, height, rate_num_,
                               rate_den_);
    if (n < 0) return false;
    width_ = width;
    height_ = height;
    bytes_ = static_cast<std::uint64_t>(n);
  }
  const std::size_t size = I420Size(width_, height_);
  if (width != width_ || height != height_ || i420.size() < size) return false;
  if (std::fwrite(kFrameMarker.data(), 1, kFrameMarker.size(), file_) != kFrameMarker.size()) return false;
  if (std::fwrite(i420.data(), 1, size, file_) != size) return false;
  bytes_ += kFrameMarker.size() + size;
  ++pictures_;
  return true;
}

// May be called repeatedly. The size and byte count stay readable until the next successful Open.
void Y4mWriter::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

bool ReadMediaInfo(const std::string& path, MediaInfo& info) {
  struct stat st {};
  // Regular files only: opening a FIFO could block, and the length below is worked out from
  // st_size.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char head[256] = {};
  const std::size_t got = std::fread(head, 1, sizeof head - 1, f);
  std::fclose(f);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(head);
  if (got >= kBmpHeaderSize && head[0] == 'B' && head[1] == 'M') {
    info.width = static_cast<std::int32_t>(Get32(bytes + 18));
    const auto h = static_cast<std::int32_t>(Get32(bytes + 22));
    // A negative BMP height marks rows stored top-down; the picture size is its absolute value.
    info.height = h < 0 ? -h : h;
    info.duration_seconds = 0;
    return true;
  }
  const std::string_view text(head, got);
  if (!text.starts_with(kY4mMagic)) return false;
  const std::size_t end = text.find('\n');
  // The header line has to end within the 255 bytes read.
  if (end == std::string_view::npos) return false;
  int width = 0, height = 0, num = 0, den = 1;
  std::size_t pos = kY4mMagic.size();
  while (pos < end) {
    std::size_t next = text.find(' ', pos);
    // The last parameter ends at the newline, not at a space that may turn up later in the picture
    // data.
    if (next == std::string_view::npos || next > end) next = end;
    const std::string token(text.substr(pos, next - pos));
    if (!token.empty()) {
      if (token[0] == 'W') width = std::atoi(token.c_str() + 1);
      if (token[0] == 'H') height = std::atoi(token.c_str() + 1);
      if (token[0] == 'F') std::sscanf(token.c_str() + 1, "%d:%d", &num, &den);
    }
    pos = next + 1;
  }
  if (width <= 0 || height <= 0) return false;
  const std::uint64_t frame_bytes = kFrameMarker.size() + I420Size(width, height);
  const std::uint64_t body = static_cast<std::uint64_t>(st.st_size) - (end + 1);
  // Whole division drops an incomplete last frame. At 352x288 a frame takes 152070 bytes, so a
  // body of 38017500 holds 250 frames, and at 25:1 that makes 10 seconds. Part seconds are cut
  // off, and a header without a rate gives 0.
  const std::uint64_t frames = body / frame_bytes;
  info.width = width;
  info.height = height;
  info.duration_seconds = (num > 0 && den > 0) ? static_cast<std::int32_t>(frames * den / num) : 0;
  return true;
}

}  // namespace kevo_sim
