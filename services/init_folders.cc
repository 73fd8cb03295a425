#include "client/debug_log.h"
#include "client/text_encoding.h"
#include "services/copy_file.h"
#include "services/file_manager.h"

namespace {

struct DefaultFile {
  const char* source;  // relative to the working directory
  const char* target;  // under the base folder
};

// The working directory's "config.json" comes first, so it wins over the
// page's own one whenever it exists.
constexpr DefaultFile kDefaultFiles[] = {
    {"config.json", "config.json"},
    {"debugconfig.json", "debugconfig.json"},
    {"ODMconfig.json", "ODMconfig.json"},
    {"web/src/conf/conf.json", "conf.json"},
    {"web/src/conf/config.json", "config.json"},
    {"web/src/conf/form.json", "form.json"},
    {"web/src/conf/mode.json", "mode.json"},
    {"web/src/conf/param.json", "param.json"},
    {"web/src/conf/user.json", "user.json"},
    {"web/src/conf/styles.xml", "styles.xml"},
};

constexpr const char* kLogFolders[] = {"/log/debug/", "/log/err/", "/log/info/", "/log/warn/"};

}  // namespace

bool CFileManager::InitFolders() const {
  const std::string base = GetBaseFolder();
  if (base.empty()) {
    DebugLog("@@ InitFolders: no home folder, the user folder is not made\n");
    return false;
  }
  const std::string base_utf8 = WideToUtf8(AnsiToWide(base));
  // Without a trailing "/" this makes only the base folder's parents.
  tlCreateDirectory(base_utf8);
  for (const char* folder : kLogFolders) tlCreateDirectory(base_utf8 + folder);

  bool copied = false;
  for (const DefaultFile& file : kDefaultFiles) copied = cv::CopyFileNoReplace(file.source, base + "/" + file.target);
  return copied;
}
