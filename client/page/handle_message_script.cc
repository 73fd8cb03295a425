#include "client/page/handle_message_script.h"

namespace cv {

std::string BuildHandleMessageScript(std::string_view text) {
  static constexpr std::string_view kHead = "handleMessage('";
  static constexpr std::string_view kTail = "')";
  std::string script;
  script.reserve(kHead.size() + text.size() + text.size() / 8 + kTail.size());
  script += kHead;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\': script += "\\\\"; break;
      case '\'': script += "\\'"; break;
      case '\r': script += "\\r"; break;
      case '\n': script += "\\n"; break;
      case '\xe2':
        // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) end a line inside a literal.
        if (i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
          script += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
          i += 2;
          break;
        }
        script += c;
        break;
      default: script += c;
    }
  }
  script += kTail;
  return script;
}

}  // namespace cv
