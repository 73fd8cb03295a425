// Temporary folders for tests. Test thread only.
#pragma once

#include <string>
#include <string_view>

namespace cv::test {

// A fresh folder, removed with its content on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }
  void Write(std::string_view name, std::string_view content) const;

 private:
  std::string path_;
};

// A fresh folder that is the working directory for the object's life time.
class ScopedTempCwd : public TempDir {
 public:
  ScopedTempCwd();
  ~ScopedTempCwd();

 private:
  std::string previous_;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace cv::test
