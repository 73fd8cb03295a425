#include "base/json_escape.h"

#include "base/utf8.h"

namespace cv {

void AppendJsonEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    // Runs of plain ASCII go in whole.
    std::size_t end = pos;
    while (end < text.size()) {
      const auto byte = static_cast<unsigned char>(text[end]);
      if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\') break;
      ++end;
    }
    out.append(text.data() + pos, end - pos);
    pos = end;
    if (pos == text.size()) break;
    const char32_t c = NextUtf8CodePoint(text, pos);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0x2028: out += "\\u2028"; break;
      case 0x2029: out += "\\u2029"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          AppendUtf8(out, c);
        }
    }
  }
}

bool AppendJsonEscapedWithin(std::string& out, std::string_view text, std::size_t limit) {
  std::string escaped;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    NextUtf8CodePoint(text, pos);
    escaped.clear();
    AppendJsonEscaped(escaped, text.substr(start, pos - start));
    if (out.size() + escaped.size() > limit) return false;
    out += escaped;
  }
  return true;
}

}  // namespace cv
