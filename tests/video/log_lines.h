// The messages of captured program-log output, without their time stamps.
#pragma once

#include <string>
#include <vector>

namespace cv::test {

// Splits after each line feed and drops the "[%Y-%m-%d %H:%M:%S] " stamp.
inline std::vector<std::string> LogLines(const std::string& text) {
  constexpr std::size_t kStamp = 22;
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(start, end - start);
    if (line.size() >= kStamp && line[0] == '[' && line[kStamp - 2] == ']') line.erase(0, kStamp);
    lines.push_back(line);
    start = end;
  }
  return lines;
}

}  // namespace cv::test
