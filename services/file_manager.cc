/*
 * Resolves the user's base folder, deletes files and reaches the desktop through replaceable
 * platform pieces. The folder name is fixed at construction, while the pieces sit behind a mutex
 * and are copied out for each call. Paths are converted between UTF-8 and file-system bytes at the
 * edges.
 */
#include "services/file_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "client/app_config.h"
#include "client/debug_log.h"
#include "client/text_encoding.h"
#include "services/base_folder.h"
#include "services/kevo_media_info.h"
#include "services/path_rules.h"

namespace {

std::string Utf8ToAnsi(const std::string& utf8) { return WideToAnsi(Utf8ToCString(utf8)); }

// Runs once, from the constructor, so folder_name_ is a usable name from then on.
std::string ChooseFolderName(const std::string& product_name_utf8) {
  if (cv::IsUsableFolderName(product_name_utf8)) return Utf8ToAnsi(product_name_utf8);
  DebugLog("@@ ProductName cannot name the user folder, using \"%s\" (%zu bytes given)\n",
           cv::kFallbackProductFolder, product_name_utf8.size());
  return cv::kFallbackProductFolder;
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
  struct stat st {};
  // stat follows symbolic links, so a link to a folder is accepted.
  if (opener == nullptr || local.empty() || stat(local.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return opener->OpenFolder(local);
}
