#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(Base64Encode, GroupsAndPadding) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"foobar", "Zm9vYmFy"},
      {"\0\0\0"s, "AAAA"},
      {"a\0b"s, "YQBi"},
      {"\xff\xfe\xfd", "//79"},
  };
  const CBase64 b64;
  for (const auto& c : cases) EXPECT_EQ(b64.Encode(c.bytes), c.text) << c.text;
  EXPECT_EQ(b64.Encode("abc", 0), "");
  EXPECT_EQ(b64.Encode("abc", -5), "");
}

TEST(Base64Decode, Rules) {
  const struct {
    std::string text;
    std::string bytes;
    const char* why;
  } cases[] = {
      {"Zm9vYmFy", "foobar", "plain"},
      {"Zm9v\r\nYm Fy\t", "foobar", "blanks and line breaks skipped"},
      {"Zm9v*Ym~Fy!", "foobar", "other foreign characters skipped"},
      {"Zm9v\x80Ym\xff" "Fy", "foobar", "high bytes skipped"},
      {"Zg==", "f", "two characters and a double pad give one byte"},
      {"Z=", "", "one character and a single pad fail"},
      {"Zm9vZ=", "", "a single pad after a group's first character fails"},
      {"Zm=9v", "foo", "a pad in the middle is skipped"},
      {"Zm8=Zm8=", "fo\x19\x9b", "decoding goes on after a pad, as if it were absent (Zm8Zm8)"},
      {"Zm9vY", "foo", "a lone last character adds nothing"},
      {"Z==", "", "a double pad after one character: the first is skipped, the second fails"},
      {"", "", "empty"},
  };
  const CBase64 b64;
  for (const auto& c : cases) EXPECT_EQ(b64.Decode(c.text), c.bytes) << c.why;
}

TEST(Base64Decode, StopsAtLengthOrZeroByte) {
  const CBase64 b64;
  EXPECT_EQ(b64.Decode("Zm9vYmFy", 4), "foo");
  EXPECT_EQ(b64.Decode("Zm9vYmFy", 0), "");
  EXPECT_EQ(b64.Decode("Zm9v\0YmFy"s.c_str(), 9), "foo");
}

TEST(Base64, RoundTripsEveryByteValue) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const CBase64 b64;
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    const std::string part = all.substr(0, n);
    EXPECT_EQ(b64.Decode(b64.Encode(part)), part) << n;
  }
}

}  // namespace
