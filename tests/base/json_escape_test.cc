#include "base/json_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(JsonEscape, Table) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain text", "plain text"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\dir\\file", "C:\\\\dir\\\\file"},
      {"a/b", "a/b"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {"\x01\x1f\x7f", "\\u0001\\u001f\x7f"},
      {"nul\0end"s, "nul\\u0000end"},
      {"line\xe2\x80\xa8sep\xe2\x80\xa9para", "line\\u2028sep\\u2029para"},
      {"\xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80", "\xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80"},
      {"bad\xff", "bad\xef\xbf\xbd"},
      {"\xc3", "\xef\xbf\xbd"},                                   // cut sequence at the end
      {"\xe4\xb8x", "\xef\xbf\xbdx"},                              // cut sequence before ASCII
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                    // overlong
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},    // surrogate
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
      {"\xe4\xb8\"", "\xef\xbf\xbd\\\""},                          // the quote after a bad byte is still escaped
  };
  for (const auto& c : cases) EXPECT_EQ(cv::JsonEscape(c.in), c.out) << c.in;
}

TEST(JsonEscape, AppendsToWhatIsThere) {
  std::string out = "{\"cmd\":\"";
  cv::AppendJsonEscaped(out, "a\"b");
  EXPECT_EQ(out, "{\"cmd\":\"a\\\"b");
}

}  // namespace
