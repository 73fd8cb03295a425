#include "bridge/window_rules.h"

#include <gtest/gtest.h>

#include "bridge/command_call.h"
#include "tests/bridge/fake_command_environment.h"

namespace {

TEST(WindowRules, W1ReplacesOnlyNegativeIndexes) {
  const struct {
    int index, expected;
  } cases[] = {{-1, 7}, {-1000, 7}, {0, 0}, {63, 63}, {64, 64}, {1000, 1000}};
  for (const auto& c : cases) EXPECT_EQ(cv::WindowRuleW1(c.index, 7), c.expected) << c.index;
}

TEST(WindowRules, W2ReplacesEveryIndexOutsideTheGrid) {
  const struct {
    int index, expected;
  } cases[] = {{-1, 7}, {64, 7}, {1000, 7}, {INT32_MIN, 7}, {0, 0}, {63, 63}};
  for (const auto& c : cases) EXPECT_EQ(cv::WindowRuleW2(c.index, 7), c.expected) << c.index;
}

TEST(WindowRules, W3TakesTheLowEightBitsSigned) {
  const struct {
    std::int32_t user_number;
    int expected;
  } cases[] = {{300, 44}, {200, -56}, {5, 5}, {0, 0}, {256, 0}, {-1, -1}, {63, 63}, {64, 64}, {0x1234567f, 127}};
  for (const auto& c : cases) EXPECT_EQ(cv::WindowRuleW3(c.user_number), c.expected) << c.user_number;
}

TEST(WindowRules, ConnRuleC1) {
  EXPECT_FALSE(cv::PassesConnRuleC1(0));
  EXPECT_FALSE(cv::PassesConnRuleC1(-5));
  EXPECT_FALSE(cv::PassesConnRuleC1(INT32_MIN));
  EXPECT_TRUE(cv::PassesConnRuleC1(1));
}

TEST(WindowRules, ErrorLine) {
  EXPECT_EQ(cv::ErrorLine("openvideo", 64), "command == openvideo index:64 error \n");
  EXPECT_EQ(cv::ErrorLine("disconnect", -56), "command == disconnect index:-56 error \n");
}

TEST(CommandCall, RangeCheckWritesTheErrorLineWithTheRuleResult) {
  cv::FakeCommandEnvironment env;
  env.selected_window = 9;
  env.user_numbers = {{3, 200}, {4, 300}};
  const cv::PageValue command = cv::PageValue::NewDictionary();
  cv::CommandCall call("stopplayback", command, env);

  EXPECT_TRUE(call.RangeCheck(call.WindowW1(-1)));
  EXPECT_TRUE(call.RangeCheck(call.WindowW3(4)));
  EXPECT_EQ(call.WindowW3(4), 44);
  EXPECT_EQ(call.WindowW3(99), 0);  // no record: window 0
  EXPECT_EQ(env.standard_output, "");

  EXPECT_FALSE(call.RangeCheck(call.WindowW3(3)));
  EXPECT_FALSE(call.RangeCheck(call.WindowW1(64)));
  EXPECT_EQ(env.standard_output,
            "command == stopplayback index:-56 error \n"
            "command == stopplayback index:64 error \n");
}

}  // namespace
