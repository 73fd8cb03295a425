// 24-bit BMP files, as the build's picture tools write them beside the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cv {

// A bottom-up 24-bit BMP of a width x height picture given as rows of B, G, R
// bytes from the top, tightly packed.
std::vector<std::uint8_t> EncodeBmp24(int width, int height, const std::vector<std::uint8_t>& bgr);

// Writes `bytes` to `path`; false, with a line on stderr, when it cannot.
bool WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace cv
