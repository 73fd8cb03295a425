// Reading a whole regular file without waiting on special files.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace cv {

// The whole content of the regular file at path. Nothing when there is none,
// when path names anything else (a folder, a FIFO, a device: opened without
// waiting), when it cannot be read, or when it holds more than max_bytes.
// not_regular, when given, tells whether path named something other than a
// regular file.
std::optional<std::string> ReadRegularFile(const std::string& path,
                                           std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max(),
                                           bool* not_regular = nullptr);

}  // namespace cv
