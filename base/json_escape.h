// The one JSON string escaper behind every event template.
// Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

namespace cv {

// Appends text as JSON string content (without the quotes): '"' and '\\'
// escaped, control characters as \b \f \n \r \t or \u00XX, U+2028 and U+2029
// as \u2028 and \u2029 (they end a line in script source), and ill-formed
// UTF-8 replaced with U+FFFD so that the browser can carry the text.
void AppendJsonEscaped(std::string& out, std::string_view text);

// As AppendJsonEscaped, but stops before the first character whose escape
// would take `out` past `limit` bytes, so that a cut text stays valid JSON
// string content. True when the whole text went in.
bool AppendJsonEscapedWithin(std::string& out, std::string_view text, std::size_t limit);

inline std::string JsonEscape(std::string_view text) {
  std::string out;
  AppendJsonEscaped(out, text);
  return out;
}

}  // namespace cv
