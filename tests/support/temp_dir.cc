/*
 * Gives tests temporary folders that vanish with their objects, and helpers that write and read
 * whole files in binary mode.
 */
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace cv::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "cvtest-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  // mkdtemp has replaced the X characters in place, so pattern now holds the real name.
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(std::string_view name, std::string_view content) const {
  std::ofstream out(File(name), std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) ADD_FAILURE() << "cannot write " << File(name);
}

ScopedTempCwd::ScopedTempCwd() : previous_(std::filesystem::current_path().string()) {
  std::filesystem::current_path(path());
}

// Runs before the base class destructor, so the process has left the folder by the time it is
// removed.
ScopedTempCwd::~ScopedTempCwd() {
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace cv::test
