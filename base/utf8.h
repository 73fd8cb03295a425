// UTF-8 coding shared by the text conversions and the JSON escaper.
// Stateless; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cv {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the code point that starts at text[pos] and advances pos past it.
// An ill-formed sequence yields U+FFFD and consumes its maximal subpart
// (at least one byte), so one bad byte never swallows the text after it.
// REQUIRES: pos < text.size().
char32_t NextUtf8CodePoint(std::string_view text, std::size_t& pos);

// True for a Unicode scalar value (not a surrogate, at most U+10FFFF).
constexpr bool IsScalarValue(char32_t c) {
  return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Appends c as UTF-8. REQUIRES: IsScalarValue(c).
void AppendUtf8(std::string& out, char32_t c);

}  // namespace cv

namespace cv {

// The text with every ill-formed sequence replaced by U+FFFD.
std::string ToValidUtf8(std::string_view text);

}  // namespace cv
