#include "bridge/page/handle_message_script.h"

namespace cv {

std::string BuildHandleMessageScript(std::string_view text) {
  static constexpr std::string_view kHead = "handleMessage('";
  static constexpr std::string_view kTail = "')";
  static constexpr std::string_view kSpecial = "\\'\r\n\xe2";
  std::string script;
  script.reserve(kHead.size() + text.size() + text.size() / 8 + kTail.size());
  script += kHead;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Event texts are long runs of plain characters: copy those whole.
    const std::size_t special = text.find_first_of(kSpecial, pos);
    const std::size_t run_end = special == std::string_view::npos ? text.size() : special;
    script.append(text, pos, run_end - pos);
    if (special == std::string_view::npos) break;
    pos = special + 1;
    switch (text[special]) {
      case '\\': script += "\\\\"; break;
      case '\'': script += "\\'"; break;
      case '\r': script += "\\r"; break;
      case '\n': script += "\\n"; break;
      default:
        // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) end a line inside a literal.
        if (special + 2 < text.size() && text[special + 1] == '\x80' &&
            (text[special + 2] == '\xa8' || text[special + 2] == '\xa9')) {
          script += text[special + 2] == '\xa8' ? "\\u2028" : "\\u2029";
          pos = special + 3;
        } else {
          script += '\xe2';
        }
    }
  }
  script += kTail;
  return script;
}

}  // namespace cv
