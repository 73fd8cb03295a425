// Rules for paths that the page names. Stateless; any thread.
#pragma once

#include <string_view>

namespace cv {

// True for a relative path ("/" separators) with a ".." component: such a
// name could leave the folder it is taken from.
bool IsClimbingRelativePath(std::string_view path);

}  // namespace cv
