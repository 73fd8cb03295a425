/*
 * Tells climbing relative paths apart; empty and absolute paths give false.
 */
#include "services/path_rules.h"

#include "client/path_components.h"

namespace cv {

bool IsClimbingRelativePath(std::string_view path) {
  return !path.empty() && path.front() != '/' && HasDotDotComponent(path);
}

}  // namespace cv
