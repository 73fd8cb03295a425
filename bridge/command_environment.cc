/*
 * Writes by length, so text needs no terminator.
 */
#include "bridge/command_environment.h"

#include <cstdio>

namespace cv {

void CommandEnvironment::WriteStandardOutput(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace cv
