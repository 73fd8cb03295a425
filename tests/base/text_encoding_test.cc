#include "base/text_encoding.h"

#include <gtest/gtest.h>

#include <string>

#include "base/port_settings.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::string_literals;
using cv::AnsiCodePage;

TEST(WideToUtf8, Conversions) {
  EXPECT_EQ(WideToUtf8(L""), "");
  EXPECT_EQ(WideToUtf8(L"abc"), "abc");
  EXPECT_EQ(WideToUtf8(L"\u4e2d\u6587\U0001F600"), "\xe4\xb8\xad\xe6\x96\x87\xf0\x9f\x98\x80");
  EXPECT_EQ(WideToUtf8(L"a\0b"s), "a");  // the text ends at its zero
  const std::wstring lone_surrogate = {L'x', static_cast<wchar_t>(0xD800), L'y'};
  EXPECT_EQ(WideToUtf8(lone_surrogate), "x\xef\xbf\xbdy");
}

TEST(Utf8ToCString, ReplacesEachBadSequence) {
  EXPECT_EQ(Utf8ToCString(""), L"");
  EXPECT_EQ(Utf8ToCString("\xe4\xb8\xad\xe6\x96\x87"), L"\u4e2d\u6587");
  EXPECT_EQ(Utf8ToCString("a\xff" "b"), L"a\uFFFDb");
  EXPECT_EQ(Utf8ToCString("\xe4\xb8"), L"\uFFFD");
  EXPECT_EQ(Utf8ToCString("ok\0gone"s), L"ok");
}

TEST(AnsiCodePage, AsciiCountsAsUtf8) {
  EXPECT_TRUE(AnsiCodePage("ANSI_X3.4-1968").is_utf8());
  EXPECT_TRUE(AnsiCodePage("utf-8").is_utf8());
  EXPECT_FALSE(AnsiCodePage("CP1252").is_utf8());
  EXPECT_EQ(AnsiCodePage("ANSI_X3.4-1968").FromWide(L"\u00e9"), "\xc3\xa9");
}

TEST(AnsiCodePage, ToWideTable) {
  const struct {
    const char* charset;
    std::string bytes;
    std::wstring wide;
  } cases[] = {
      {"UTF-8", "caf\xc3\xa9", L"caf\u00e9"},
      {"UTF-8", "\xef\xbb\xbfhead", L"head"},                    // a leading byte-order mark goes
      {"UTF-8", "mid\xef\xbb\xbf", L"mid\uFEFF"},                // a later one stays
      {"UTF-8", "one\0two"s, L"one"},                            // a zero byte ends the text
      {"UTF-8", "a\xff" "b", L"a\uFFFDb"},
      {"CP1252", "caf\xe9 \x80", L"caf\u00e9 \u20ac"},
      {"CP1252", "x\x81y", L"x\uFFFDy"},                         // unmapped byte: one replacement, rest kept
      {"GBK", "\xd6\xd0\xce\xc4", L"\u4e2d\u6587"},
      {"GBK", "\xd6\xd0\xce", L"\u4e2d\uFFFD"},                  // cut double-byte character at the end
      {"NO-SUCH-CHARSET", "text", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(AnsiCodePage(c.charset).ToWide(c.bytes), c.wide) << c.charset << " " << c.bytes;
}

TEST(AnsiCodePage, FromWideTable) {
  const struct {
    const char* charset;
    std::wstring wide;
    std::string bytes;
  } cases[] = {
      {"UTF-8", L"caf\u00e9", "caf\xc3\xa9"},
      {"CP1252", L"caf\u00e9 \u20ac", "caf\xe9 \x80"},
      {"CP1252", L"a\u4e2db", "a?b"},                            // no mapping: the default character
      {"GBK", L"\u4e2d\u6587", "\xd6\xd0\xce\xc4"},
      {"GBK", L"x\u0e01\u4e2d", "x?\xd6\xd0"},
      {"NO-SUCH-CHARSET", L"text", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(AnsiCodePage(c.charset).FromWide(c.wide), c.bytes) << c.charset;
}

TEST(AnsiToWide, LengthRules) {
  EXPECT_EQ(AnsiToWide("abc", 0), L"");
  EXPECT_EQ(AnsiToWide("abc", -1), L"");
  EXPECT_EQ(AnsiToWide("abcdef", 3), L"abc");
  EXPECT_EQ(AnsiToWide(nullptr, 3), L"");
}

TEST(ChooseAnsiCharset, SettingOverridesLocale) {
  cv::test::TempDir dir;
  dir.Write("with.json", R"({"AnsiCharset": "GBK"})");
  dir.Write("wrong-type.json", R"({"AnsiCharset": 936})");
  EXPECT_EQ(cv::ChooseAnsiCharset(cv::PortSettings(dir.File("with.json"))), "GBK");
  EXPECT_EQ(cv::ChooseAnsiCharset(cv::PortSettings(dir.File("wrong-type.json"))), cv::LocaleCharset());
  EXPECT_EQ(cv::ChooseAnsiCharset(cv::PortSettings(dir.File("missing.json"))), cv::LocaleCharset());
}

}  // namespace
