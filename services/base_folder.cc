/*
 * Works out per-user folder paths from environment values and the password database, creating
 * nothing on disk. BaseFolderFrom takes the environment values as arguments, while HomeFolder
 * looks them up itself; both give an empty string when no absolute path is found.
 */
#include "services/base_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace cv {

namespace {

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

}  // namespace

bool IsUsableFolderName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

std::string BaseFolderFrom(const char* xdg_data_home, const char* home, const std::string& folder) {
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (IsAbsolute(xdg_data_home)) return std::string(xdg_data_home) + "/" + folder;
  if (IsAbsolute(home)) return std::string(home) + "/.local/share/" + folder;
  return {};
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (IsAbsolute(home)) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may return -1 for "no fixed limit", hence the fallback size.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A result of 0 with a null found means that the user has no entry.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
  return IsAbsolute(found->pw_dir) ? found->pw_dir : std::string();
}

}  // namespace cv
