/*
 * Builds the JSON list of files, from up to two folders, whose names carry a date within a given
 * range. GetFileList returns the text BuildFileListJson writes; that runs ScanFolder once per
 * non-empty path. ScanFolder dates each regular file through ParseRecordDate and asks the media
 * reader only about those in range.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "client/json_escape.h"
#include "services/file_manager.h"

// Reads up to 8 characters after the fifth "_" from the end: "ab_20240131_1_2_3_4.mp4" gives
// 20240131. With only two "_" the search wraps round to the first one again, so
// "ab_20240131_x.mp4" gives the same. With one, three or four it ends at the last "_" or at none,
// and the result is 0.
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
  // A folder that cannot be opened yields an empty list, not an error.
  if (dir == nullptr) return;
  const auto media = GetPlatform().media;
  while (const dirent* entry = readdir(dir.get())) {
    // Only regular files (also through a link): a FIFO or device is never
    // opened, and sub-folders, "." and ".." never appear.
    struct stat st {};
    if (fstatat(dirfd(dir.get()), entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::int32_t date = ParseRecordDate(entry->d_name);
    const auto unsigned_date = static_cast<std::uint32_t>(date);
    // A name without a date counts as 0, so it passes only when from is 0.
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
  // Shared by both lists, so a comma also separates the last record of the first from the first of
  // the second.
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
