#include "services/path_rules.h"

#include "base/path_components.h"

namespace cv {

bool IsClimbingRelativePath(std::string_view path) {
  return !path.empty() && path.front() != '/' && HasDotDotComponent(path);
}

}  // namespace cv
