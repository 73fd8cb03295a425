// Collects what the process writes to standard error (the program log's
// debugger output) while the object lives. Test thread only; not nestable.
#pragma once

#include <string>

namespace cv::test {

class CapturedStderr {
 public:
  CapturedStderr();
  ~CapturedStderr();
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;

  // Everything written so far; the capture goes on.
  std::string Text() const;

 private:
  int saved_ = -1;
  int file_ = -1;
};

}  // namespace cv::test
