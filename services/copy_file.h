// Copying one file without ever overwriting or leaving a partial target.
// Stateless; any thread.
#pragma once

#include <string>

namespace cv {

// Copies the regular file at source to target, which must not exist. The
// target appears whole or not at all. False when the source is missing or no
// regular file, the target exists, or anything fails.
bool CopyFileNoReplace(const std::string& source, const std::string& target);

}  // namespace cv
