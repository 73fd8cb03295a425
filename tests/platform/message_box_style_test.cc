/*
 * Checks how a Windows message box mode is split into buttons, icon and default button, and what
 * closing the box answers. The tables use the numeric Windows button ids. An unknown button set
 * gives no style, while an unknown icon or default falls back.
 */
#include "platform/message_box_style.h"

#include <gtest/gtest.h>

namespace {

using cv::MessageBoxIcon;
using cv::MessageBoxStyle;

// 0x223 reads as set 3, icon 0x20 and default index 2, the third button. 0x204 asks for index 2 of
// two buttons and falls back to 0.
TEST(MessageBoxStyle, ModeReadAsTheWindowsTypeFlags) {
  const struct {
    std::uint32_t mode;
    std::vector<int> buttons;
    MessageBoxIcon icon;
    std::size_t default_button;
  } cases[] = {
      {0x000, {1}, MessageBoxIcon::kNone, 0},
      {0x001, {1, 2}, MessageBoxIcon::kNone, 0},
      {0x002, {3, 4, 5}, MessageBoxIcon::kNone, 0},
      {0x003, {6, 7, 2}, MessageBoxIcon::kNone, 0},
      {0x004, {6, 7}, MessageBoxIcon::kNone, 0},
      {0x005, {4, 2}, MessageBoxIcon::kNone, 0},
      {0x006, {2, 10, 11}, MessageBoxIcon::kNone, 0},
      {0x010, {1}, MessageBoxIcon::kError, 0},
      {0x024, {6, 7}, MessageBoxIcon::kQuestion, 0},
      {0x031, {1, 2}, MessageBoxIcon::kWarning, 0},
      {0x040, {1}, MessageBoxIcon::kInformation, 0},
      {0x050, {1}, MessageBoxIcon::kNone, 0},
      {0x103, {6, 7, 2}, MessageBoxIcon::kNone, 1},
      {0x223, {6, 7, 2}, MessageBoxIcon::kQuestion, 2},
      {0x204, {6, 7}, MessageBoxIcon::kNone, 0},  // no third button: the first
      {0x301, {1, 2}, MessageBoxIcon::kNone, 0},
      {0x1000, {1}, MessageBoxIcon::kNone, 0},  // other flags change nothing here
  };
  for (const auto& c : cases) {
    const std::optional<MessageBoxStyle> style = cv::MessageBoxStyleOf(c.mode);
    ASSERT_TRUE(style) << c.mode;
    EXPECT_EQ(*style, (MessageBoxStyle{c.buttons, c.icon, c.default_button})) << c.mode;
  }
  // The whole low hex digit selects the set: 0x38 has 8 there and is refused, not read as set 0.
  for (const std::uint32_t mode : {0x7u, 0xFu, 0x38u, 0xFFFFFFFFu}) EXPECT_FALSE(cv::MessageBoxStyleOf(mode)) << mode;
}

// Sets 1, 3, 5 and 6 contain Cancel, id 2. Sets 2 and 4 have neither that nor a single button, so
// closing has no result.
TEST(MessageBoxStyle, EscapeOrCloseGivesCancelOrALoneOk) {
  const struct {
    std::uint32_t mode;
    std::optional<int> result;
  } cases[] = {
      {0, 1}, {1, 2}, {2, std::nullopt}, {3, 2}, {4, std::nullopt}, {5, 2}, {6, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(cv::ResultOnClose(*cv::MessageBoxStyleOf(c.mode)), c.result) << c.mode;
}

}  // namespace
