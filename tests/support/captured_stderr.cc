/*
 * Points the standard error descriptor at a temporary file, so output is caught whether it comes
 * through stdio or a direct write. The file is unlinked at once and lives only as long as its
 * descriptor.
 */
#include "tests/support/captured_stderr.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace cv::test {

CapturedStderr::CapturedStderr() {
  std::fflush(stderr);
  char name[] = "/tmp/cvtest-stderr-XXXXXX";
  file_ = mkstemp(name);
  if (file_ < 0) {
    ADD_FAILURE() << "mkstemp failed";
    return;
  }
  unlink(name);
  saved_ = dup(STDERR_FILENO);
  dup2(file_, STDERR_FILENO);
}

CapturedStderr::~CapturedStderr() {
  std::fflush(stderr);
  if (saved_ >= 0) {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  if (file_ >= 0) close(file_);
}

std::string CapturedStderr::Text() const {
  std::fflush(stderr);
  std::string text;
  if (file_ < 0) return text;
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    // pread leaves the file offset alone; writers share it and go on where they stopped.
    const ssize_t n = pread(file_, buffer, sizeof buffer, offset);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
  return text;
}

}  // namespace cv::test
