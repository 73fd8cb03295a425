#include <sys/stat.h>

#include <cerrno>

#include "client/debug_log.h"
#include "client/text_encoding.h"
#include "services/file_manager.h"
#include "services/path_rules.h"

namespace {

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool CFileManager::tlCreateDirectory(const std::string& path) const {
  if (path.size() < 2) return false;
  std::string slashed = path;
  ReplaceAll(slashed, "\\", "/");
  const std::string local = WideToAnsi(Utf8ToCString(slashed));
  if (cv::IsClimbingRelativePath(local)) return false;

  // The text before the first separator is a root that is never created: "/"
  // for an absolute path, the first component of a relative one.
  std::size_t p = local.front() == '/' ? 0 : local.find('/', 1);
  int created = 0;
  for (;;) {
    const std::size_t q = p == std::string::npos ? local.find('/') : local.find('/', p + 1);
    if (q == std::string::npos) return true;
    const std::string prefix = local.substr(0, q);
    if (!IsFolder(prefix)) {
      DebugLog("** %d:%s \n", ++created, prefix.c_str());
      // Someone else may make the same folder at the same time.
      if (mkdir(prefix.c_str(), 0700) != 0 && !(errno == EEXIST && IsFolder(prefix))) {
        DebugLog("tlCreateDirectory:%s  failed!\n", path.c_str());
        return false;
      }
    }
    p = q;
  }
}
