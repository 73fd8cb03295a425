// Reading paths that the page names. Stateless; any thread.
#pragma once

#include <string_view>

namespace cv {

// True when a "/"-separated component of path is "..": such a name could
// leave the folder it is taken from.
bool HasDotDotComponent(std::string_view path);

}  // namespace cv
