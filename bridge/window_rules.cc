/*
 * Formats a command's error line, keeping the space before its closing newline.
 */
#include "bridge/window_rules.h"

namespace cv {

std::string ErrorLine(std::string_view command, int index) {
  std::string line = "command == ";
  line += command;
  line += " index:";
  line += std::to_string(index);
  line += " error \n";
  return line;
}

}  // namespace cv
