// Where the per-user base folder lies. Stateless; any thread.
#pragma once

#include <string>

namespace cv {

inline constexpr const char* kFallbackProductFolder = "VaskCloud";

// The folder name for a product name: the name itself, or kFallbackProductFolder
// when the name is empty, "." or "..", or holds "/" or "\" (the page's files
// would otherwise land in the data folder itself or elsewhere).
bool IsUsableFolderName(const std::string& name);

// $XDG_DATA_HOME/<folder> when that variable is set to an absolute path,
// otherwise <home>/.local/share/<folder>; empty when there is no home either.
// All texts are file-system bytes.
std::string BaseFolderFrom(const char* xdg_data_home, const char* home, const std::string& folder);

// The user's home: $HOME when set and absolute, otherwise the password
// database's entry; empty when neither is known.
std::string HomeFolder();

}  // namespace cv
