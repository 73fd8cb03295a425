/*
 * Checks the functions that read one value of a wanted kind out of a command dictionary by key
 * name. CommandWith wraps a value in a one-key dictionary, a reader is called on it, and the
 * result is compared with a table of fixed expectations. The tables pin down how numbers are cut
 * to 32-bit, 8-bit and unsigned 32-bit results, and what an absent key or a value of another kind
 * gives. The last test covers the optional readers, whose default applies only when the key is
 * absent.
 */
#include "bridge/command_keys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using cv::PageValue;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

PageValue CommandWith(PageValue value) {
  PageValue d = PageValue::NewDictionary();
  d.Set("k", std::move(value));
  return d;
}

// Doubles are cut toward zero, so -3.9 reads as -3, and the range check applies to the cut value:
// 2147483647.9 still fits, while 2147483648.0 does not and reads as INT32_MIN. Infinities and NaN
// also give INT32_MIN. Values that are not numbers read as 0, and the text "5" is not parsed.
TEST(CommandKeys, NumberKey) {
  const struct {
    PageValue value;
    std::int32_t expected;
  } cases[] = {
      {PageValue::Double(3.9), 3},
      {PageValue::Double(-3.9), -3},
      {PageValue::Double(-0.5), 0},
      {PageValue::Int(42), 42},
      {PageValue::Int(INT32_MIN), INT32_MIN},
      {PageValue::String("5"), 0},
      {PageValue::Bool(true), 0},
      {PageValue(), 0},
      {PageValue::NewList(1), 0},
      {PageValue::Double(2147483647.0), 2147483647},
      {PageValue::Double(2147483647.9), 2147483647},
      {PageValue::Double(2147483648.0), INT32_MIN},
      {PageValue::Double(-2147483648.0), INT32_MIN},
      {PageValue::Double(-2147483648.9), INT32_MIN},
      {PageValue::Double(-2147483649.0), INT32_MIN},
      {PageValue::Double(1e300), INT32_MIN},
      {PageValue::Double(kInf), INT32_MIN},
      {PageValue::Double(-kInf), INT32_MIN},
      {PageValue::Double(kNaN), INT32_MIN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cv::ReadNumberKey(CommandWith(c.value), "k"), c.expected) << c.value.DebugString();
  }
  EXPECT_EQ(cv::ReadNumberKey(CommandWith(PageValue::Int(1)), "K"), 0);  // case-sensitive
  EXPECT_EQ(cv::ReadNumberKey(PageValue::NewDictionary(), "k"), 0);
}

// The number is narrowed to its low 8 bits and read as signed: 200 is 0xC8, so 200 - 256 = -56,
// and -129 ends in 0x7F, which is 127. NaN arrives here as INT32_MIN as well, hence 0.
TEST(CommandKeys, ByteKey) {
  const struct {
    double value;
    std::int8_t expected;
  } cases[] = {
      {200, -56}, {256, 0}, {127, 127}, {128, -128}, {255, -1}, {-1, -1}, {-129, 127}, {3.9, 3}, {kNaN, 0},
      {1e12, 0},  // out of range reads as INT32_MIN, whose low 8 bits are 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cv::ReadByteKey(CommandWith(PageValue::Double(c.value)), "k"), c.expected) << c.value;
  }
  // Passed on as a wider integer, a byte key is sign-extended.
  EXPECT_EQ(static_cast<int>(cv::ReadByteKey(CommandWith(PageValue::Int(200)), "k")), -56);
}

// Times keep the low 32 bits of a 64-bit value, unlike number keys, which collapse to INT32_MIN
// beyond 32 bits. 4294967297.5 is cut to 2^32 + 1 and leaves 1, and -1 wraps to 4294967295.
TEST(CommandKeys, TimeKey) {
  const struct {
    double value;
    std::uint32_t expected;
  } cases[] = {
      {-1, 4294967295u},
      {4294967296.0, 0},
      {4294967295.0, 4294967295u},
      {1700000000.7, 1700000000u},
      {-0.9, 0},
      {4294967297.5, 1},
      {-4294967297.0, 4294967295u},
      {9.3e18, 0},  // beyond the 64-bit range
      {-9.3e18, 0},
      {kInf, 0},
      {kNaN, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cv::ReadTimeKey(CommandWith(PageValue::Double(c.value)), "k"), c.expected) << c.value;
  }
  // An integer keeps its sign when widened, so -2 wraps to 2^32 - 2 = 4294967294.
  EXPECT_EQ(cv::ReadTimeKey(CommandWith(PageValue::Int(-2)), "k"), 4294967294u);
  EXPECT_EQ(cv::ReadTimeKey(CommandWith(PageValue::String("7")), "k"), 0u);
  EXPECT_EQ(cv::ReadTimeKey(PageValue::NewDictionary(), "k"), 0u);
}

TEST(CommandKeys, StringKey) {
  EXPECT_EQ(cv::ReadStringKey(CommandWith(PageValue::String("\xe4\xb8\xad")), "k"), "\xe4\xb8\xad");
  // A number is not formatted as text: any kind but a string reads as empty, the same result as an
  // absent key.
  EXPECT_EQ(cv::ReadStringKey(CommandWith(PageValue::Int(5)), "k"), "");
  EXPECT_EQ(cv::ReadStringKey(CommandWith(PageValue()), "k"), "");
  EXPECT_EQ(cv::ReadStringKey(PageValue::NewDictionary(), "k"), "");
}

TEST(CommandKeys, OptionalKeysKeepTheDefaultOnlyWhenAbsent) {
  const PageValue empty = PageValue::NewDictionary();
  EXPECT_EQ(cv::ReadOptionalNumberKey(empty, "k", 9), 9);
  EXPECT_EQ(cv::ReadOptionalByteKey(empty, "k", 9), 9);
  EXPECT_EQ(cv::ReadOptionalTimeKey(empty, "k", 9), 9u);
  EXPECT_EQ(cv::ReadOptionalStringKey(empty, "k", "dflt"), "dflt");
  EXPECT_EQ(cv::ReadOptionalNumberKey(empty, "k"), 0);
  EXPECT_EQ(cv::ReadOptionalStringKey(empty, "k"), "");

  // Present but of another kind: read by the kind, not the default.
  const PageValue wrong = CommandWith(PageValue::String("x"));
  EXPECT_EQ(cv::ReadOptionalNumberKey(wrong, "k", 9), 0);
  EXPECT_EQ(cv::ReadOptionalStringKey(CommandWith(PageValue::Int(1)), "k", "dflt"), "");
  // Present as null still counts as present.
  EXPECT_TRUE(cv::HasKey(CommandWith(PageValue()), "k"));
  EXPECT_EQ(cv::ReadOptionalNumberKey(CommandWith(PageValue::Double(300)), "k", 9), 300);
  // 300 is 0x12C, whose low byte 0x2C is 44; the default of 9 plays no part because the key is
  // there.
  EXPECT_EQ(cv::ReadOptionalByteKey(CommandWith(PageValue::Double(300)), "k", 9), 44);
}

}  // namespace
