#include "services/file_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "base/app_config.h"
#include "base/debug_log.h"
#include "base/json_escape.h"
#include "base/text_encoding.h"
#include "services/base_folder.h"
#include "services/copy_file.h"
#include "services/kevo_media_info.h"
#include "services/path_rules.h"

namespace {

std::string Utf8ToAnsi(const std::string& utf8) { return WideToAnsi(Utf8ToCString(utf8)); }

std::string ChooseFolderName(const std::string& product_name_utf8) {
  // The conversion stops at a zero byte: check the name it gives.
  std::string name = Utf8ToAnsi(product_name_utf8);
  if (cv::IsUsableFolderName(name)) return name;
  DebugLog("@@ ProductName cannot name the user folder, using \"%s\" (%zu bytes given)\n",
           cv::kFallbackProductFolder, product_name_utf8.size());
  return cv::kFallbackProductFolder;
}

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

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes every missing folder of local (file-system bytes, "/" separators) up
// to its last "/". The text before the first separator is a root that is never
// created: "/" for an absolute path, the first component of a relative one.
// shown: the caller's path, for the failure line.
bool CreateFoldersUpToLastSlash(const std::string& local, const std::string& shown) {
  if (local.empty()) return true;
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
        DebugLog("tlCreateDirectory:%s  failed!\n", shown.c_str());
        return false;
      }
    }
    p = q;
  }
}

}  // namespace

CFileManager* CFileManager::GetInstance() {
  static CFileManager* const instance = [] {
    auto* manager = new CFileManager(CAppConfig::GetInstance()->ProductNameUtf8);
    manager->SetPlatform(std::make_shared<cv::KevoMediaInfoReader>(), nullptr, nullptr);
    return manager;
  }();
  return instance;
}

CFileManager::CFileManager(const std::string& product_name_utf8)
    : folder_name_(ChooseFolderName(product_name_utf8)) {}

void CFileManager::SetPlatform(std::shared_ptr<cv::MediaInfoReader> media, std::shared_ptr<cv::FolderPicker> picker,
                               std::shared_ptr<cv::FolderOpener> opener) {
  std::lock_guard lock(platform_lock_);
  platform_ = {std::move(media), std::move(picker), std::move(opener)};
}

// Returns a copy so that the caller's shared pointers keep a piece alive if SetPlatform replaces
// it meanwhile, and a long picker dialog does not hold the lock.
CFileManager::Platform CFileManager::GetPlatform() const {
  std::lock_guard lock(platform_lock_);
  return platform_;
}

std::string CFileManager::GetBaseFolder() const {
  const std::string home = cv::HomeFolder();
  // Read afresh on each call; getenv gives null when the variable is unset.
  return cv::BaseFolderFrom(std::getenv("XDG_DATA_HOME"), home.c_str(), folder_name_);
}

bool CFileManager::RemoveFile(const std::string& path) const {
  if (cv::IsClimbingRelativePath(path)) return false;
  // unlink never takes a folder, unlike remove.
  return unlink(path.c_str()) == 0;
}

std::string CFileManager::SelectPath() const {
  const auto picker = GetPlatform().picker;
  if (picker == nullptr) return {};
  const std::optional<std::string> chosen = picker->PickFolder(kPickerTitle);
  if (!chosen) return {};
  // The picker's answer is in file-system bytes, so it goes through wide text to become UTF-8.
  return WideToUtf8(AnsiToWide(*chosen));
}

bool CFileManager::OpenDir(const std::string& path) const {
  const auto opener = GetPlatform().opener;
  const std::string local = Utf8ToAnsi(path);
  if (opener == nullptr || local.empty() || !IsFolder(local)) return false;
  return opener->OpenFolder(local);
}

bool CFileManager::InitFolders() const {
  const std::string base = GetBaseFolder();
  if (base.empty()) {
    DebugLog("@@ InitFolders: no home folder, the user folder is not made\n");
    return false;
  }
  // The base folder's own bytes: a round trip through UTF-8 would change a
  // name that is not valid in the locale's character set.
  // Without a trailing "/" this makes only the base folder's parents.
  CreateFoldersUpToLastSlash(base, base);
  for (const char* folder : kLogFolders) CreateFoldersUpToLastSlash(base + folder, base + folder);

  bool copied = false;
  for (const DefaultFile& file : kDefaultFiles) copied = cv::CopyFileNoReplace(file.source, base + "/" + file.target);
  return copied;
}

bool CFileManager::tlCreateDirectory(const std::string& path) const {
  if (path.size() < 2) return false;
  std::string slashed = path;
  ReplaceAll(slashed, "\\", "/");
  const std::string local = WideToAnsi(Utf8ToCString(slashed));
  if (cv::IsClimbingRelativePath(local)) return false;
  return CreateFoldersUpToLastSlash(local, path);
}

std::int32_t ParseRecordDate(std::string_view name) {
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t p = kNone;
  for (int step = 0; step < 5; ++step) {
    // After a step that found nothing the next one searches from the end.
    if (p == 0) {
      p = kNone;
    } else {
      p = name.rfind('_', p == kNone ? kNone : p - 1);
    }
  }
  if (p == kNone || p < 2 || name.find('_', p + 1) == kNone) return 0;
  const std::string digits(name.substr(p + 1, 8));
  return static_cast<std::int32_t>(std::atoi(digits.c_str()));
}

void CFileManager::ScanFolder(const std::string& folder, std::vector<MediaFileRecord>& list, std::uint32_t from,
                              std::uint32_t to) const {
  list.clear();
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (dir == nullptr) return;
  const auto media = GetPlatform().media;
  while (const dirent* entry = readdir(dir.get())) {
    // Only regular files (also through a link): a FIFO or device is never
    // opened, and sub-folders, "." and ".." never appear.
    struct stat st {};
    if (fstatat(dirfd(dir.get()), entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::int32_t date = ParseRecordDate(entry->d_name);
    const auto unsigned_date = static_cast<std::uint32_t>(date);
    if (unsigned_date < from || unsigned_date > to) continue;
    MediaFileRecord record;
    record.name = entry->d_name;
    record.size = static_cast<std::int64_t>(st.st_size);
    record.date = date;
    if (media != nullptr) media->GetMediaInfo(folder + "/" + record.name, record.high, record.wide, record.dur);
    list.push_back(std::move(record));
  }
}

bool CFileManager::BuildFileListJson(std::string_view path1, std::string_view path2, std::uint32_t from,
                                     std::uint32_t to, std::string& out) const {
  std::vector<MediaFileRecord> list1;
  std::vector<MediaFileRecord> list2;
  if (!path1.empty()) ScanFolder(std::string(path1), list1, from, to);
  if (!path2.empty()) ScanFolder(std::string(path2), list2, from, to);

  out = R"({"cmd":"OnGetFileList","ResultList":[)";
  bool first = true;
  for (const auto* list : {&list1, &list2}) {
    for (const MediaFileRecord& record : *list) {
      if (!first) out += ',';
      first = false;
      out += R"({"name":")";
      cv::AppendJsonEscaped(out, record.name);
      out += R"(","size":)" + std::to_string(record.size) + R"(,"dur":)" + std::to_string(record.dur) +
             R"(,"high":)" + std::to_string(record.high) + R"(,"wide":)" + std::to_string(record.wide) + "}";
    }
  }
  out += "]}";
  return true;
}

std::string CFileManager::GetFileList(std::string_view path1, std::string_view path2, std::uint32_t from,
                                      std::uint32_t to) const {
  std::string out;
  BuildFileListJson(path1, path2, from, to, out);
  return out;
}
