#include "client/page_files.h"

#include "base/path_components.h"

namespace cv {

namespace {

// A zero byte would end the path early in a C string call.
bool IsUsableName(std::string_view name) { return !name.empty() && name.find('\0') == std::string_view::npos; }

}  // namespace

std::optional<std::string> ResolvePageFileName(std::string_view name, std::string_view base_folder,
                                               bool from_trusted_frame) {
  if (!IsUsableName(name)) return std::nullopt;
  if (name.front() == '/') {
    if (!from_trusted_frame) return std::nullopt;
    return std::string(name);
  }
  if (HasDotDotComponent(name)) return std::nullopt;
  while (!base_folder.empty() && base_folder.back() == '/') base_folder.remove_suffix(1);
  // A base of "/" is empty by now and is refused; "/data//" with "a.txt" gives "/data/a.txt".
  if (base_folder.empty()) return std::nullopt;
  std::string path(base_folder);
  path += '/';
  path += name;
  return path;
}

bool IsUsableLogFileName(std::string_view name) {
  return IsUsableName(name) && name.front() != '/' && !HasDotDotComponent(name);
}

}  // namespace cv
