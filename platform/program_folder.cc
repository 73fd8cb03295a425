/*
 * Finds the folder of the running executable by cutting the /proc/self/exe link target at its last
 * slash.
 */
#include "platform/program_folder.h"

#include <unistd.h>

#include <climits>

namespace cv {

std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  // readlink writes no terminating zero, so the length comes from n.
  std::string folder(path, static_cast<std::size_t>(n));
  const std::size_t slash = folder.rfind('/');
  if (slash == std::string::npos) return ".";
  folder.resize(slash == 0 ? 1 : slash);
  return folder;
}

}  // namespace cv
