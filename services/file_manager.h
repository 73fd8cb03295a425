// The file service: the per-user base folder, its log folders and default
// files, folder listings with media information, the folder picker and
// opener, folder creation and file deletion.
// InitFolders runs once on the main thread at start-up; every later call comes
// from the dispatcher thread. Failures are results (false, empty texts).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder_dialogs.h"
#include "services/file_platform.h"
#include "services/replace_all.h"

// One listed file.
struct MediaFileRecord {
  std::string name;  // without its folder, file-system bytes
  std::int64_t size = 0;
  std::int32_t dur = 0;
  std::int32_t wide = 0;
  std::int32_t high = 0;
  std::int32_t date = 0;  // ParseRecordDate of the name
};

// The date number in a recording's name: the (at most) eight characters after
// the fifth "_" from the end (or after the first of exactly two), read as a
// decimal number; 0 when the name carries none.
std::int32_t ParseRecordDate(std::string_view name);

class CFileManager {
 public:
  static constexpr const char* kPickerTitle = "从下面选文件夹目录:";

  // The process's service; the product name comes from CAppConfig, media
  // information from the device library; no picker or opener until
  // SetPlatform installs them.
  static CFileManager* GetInstance();

  // product_name_utf8: names the folder under the data folder (replaced by the
  // fallback name, with a log line, when it cannot name one).
  explicit CFileManager(const std::string& product_name_utf8);

  // Installs the outside pieces, replacing all three; any of them may be null (no media
  // information, picker cancelled, folder not opened). Call before the
  // dispatcher starts; the pieces must outlive their use.
  void SetPlatform(std::shared_ptr<cv::MediaInfoReader> media, std::shared_ptr<cv::FolderPicker> picker,
                   std::shared_ptr<cv::FolderOpener> opener);

  // The base folder, file-system bytes without a trailing "/"; empty when the
  // user has no home folder.
  std::string GetBaseFolder() const;

  // Creates the base folder and its log folders (mode 0700) and copies the
  // default files in without overwriting any. True when the last copy
  // ("styles.xml") was made.
  bool InitFolders() const;

  // Creates every missing folder up to the last "/" of path (UTF-8, "/" or "\"
  // separators); the text after the last "/" is not created. False for a path
  // shorter than 2 bytes, a relative path that climbs with "..", or when a
  // creation failed (folders made before stay).
  bool tlCreateDirectory(const std::string& path) const;

  // Deletes the file at path (never a folder); false when it could not, or for
  // a relative path that climbs with "..".
  bool RemoveFile(const std::string& path) const;

  // The folder the user picks, UTF-8; empty when cancelled. Blocks the caller
  // while the picker is open.
  std::string SelectPath() const;

  // Shows the folder at path (UTF-8) in the file manager; false when it is no
  // existing folder or the file manager did not start.
  bool OpenDir(const std::string& path) const;

  // Fills list with the regular files directly in folder whose name date lies
  // in [from, to] (unsigned), with their media information. An unreadable
  // folder gives an empty list.
  void ScanFolder(const std::string& folder, std::vector<MediaFileRecord>& list, std::uint32_t from,
                  std::uint32_t to) const;

  // The "OnGetFileList" event: the files of path1, then of path2; an empty
  // path is skipped. Always true.
  bool BuildFileListJson(std::string_view path1, std::string_view path2, std::uint32_t from, std::uint32_t to,
                         std::string& out) const;
  std::string GetFileList(std::string_view path1, std::string_view path2, std::uint32_t from,
                          std::uint32_t to) const;

 private:
  struct Platform {
    std::shared_ptr<cv::MediaInfoReader> media;
    std::shared_ptr<cv::FolderPicker> picker;
    std::shared_ptr<cv::FolderOpener> opener;
  };
  Platform GetPlatform() const;

  const std::string folder_name_;  // file-system bytes
  mutable std::mutex platform_lock_;
  Platform platform_;  // guarded by platform_lock_
};
