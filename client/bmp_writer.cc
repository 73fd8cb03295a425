/*
 * Encodes 24-bit pixels as a BMP image in memory and writes byte buffers to disk.
 */
#include "client/bmp_writer.h"

#include <cstdio>

namespace cv {

namespace {

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(v & 0xFF);
  out.push_back((v >> 8) & 0xFF);
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // Low half first gives little-endian order: 0x12345678 is stored as 78 56 34 12.
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

}  // namespace

std::vector<std::uint8_t> EncodeBmp24(int width, int height, const std::vector<std::uint8_t>& bgr) {
  const std::uint32_t tight = static_cast<std::uint32_t>(width) * 3;
  // BMP rows are padded to a multiple of 4 bytes: width 5 gives 15 bytes of pixels and a row of
  // 16.
  const std::uint32_t row = (tight + 3) & ~3u;
  const std::uint32_t pixels = row * static_cast<std::uint32_t>(height);
  std::vector<std::uint8_t> out;
  out.push_back('B');
  out.push_back('M');
  // The pixels start after 54 bytes, a 14-byte file header and a 40-byte info header.
  Put32(out, 54 + pixels);
  Put32(out, 0);
  Put32(out, 54);
  Put32(out, 40);
  Put32(out, static_cast<std::uint32_t>(width));
  Put32(out, static_cast<std::uint32_t>(height));
  Put16(out, 1);
  Put16(out, 24);
  Put32(out, 0);  // BI_RGB
  Put32(out, pixels);
  Put32(out, 2835);
  Put32(out, 2835);
  Put32(out, 0);
  Put32(out, 0);
  // A positive height means the bottom row is stored first, so the rows are taken last to first.
  // bgr must hold width * height * 3 bytes.
  for (int y = height - 1; y >= 0; --y) {
    const auto from = bgr.begin() + static_cast<std::ptrdiff_t>(y) * tight;
    out.insert(out.end(), from, from + tight);
    out.resize(out.size() + row - tight, 0);
  }
  return out;
}

bool WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  bool written = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose flushes buffered bytes, so its failure also means the file is incomplete.
  if (f != nullptr && std::fclose(f) != 0) written = false;
  if (!written) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return written;
}

}  // namespace cv
