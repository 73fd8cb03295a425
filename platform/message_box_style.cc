/*
 * Splits the mode into hex digits: the lowest selects the buttons, the next the icon, the third
 * the default button. Only an unknown button set rejects the mode; an unknown icon becomes none.
 * The resulting ids are what the close rule and the label lookup work on.
 */
#include "platform/message_box_style.h"

#include <algorithm>

namespace cv {

std::optional<MessageBoxStyle> MessageBoxStyleOf(std::uint32_t mode) {
  MessageBoxStyle style;
  switch (mode & 0xF) {
    case 0: style.buttons = {kIdOk}; break;
    case 1: style.buttons = {kIdOk, kIdCancel}; break;
    case 2: style.buttons = {kIdAbort, kIdRetry, kIdIgnore}; break;
    case 3: style.buttons = {kIdYes, kIdNo, kIdCancel}; break;
    case 4: style.buttons = {kIdYes, kIdNo}; break;
    case 5: style.buttons = {kIdRetry, kIdCancel}; break;
    case 6: style.buttons = {kIdCancel, kIdTryAgain, kIdContinue}; break;
    default: return std::nullopt;
  }
  switch (mode & 0xF0) {
    case 0x10: style.icon = MessageBoxIcon::kError; break;
    case 0x20: style.icon = MessageBoxIcon::kQuestion; break;
    case 0x30: style.icon = MessageBoxIcon::kWarning; break;
    case 0x40: style.icon = MessageBoxIcon::kInformation; break;
    default: style.icon = MessageBoxIcon::kNone; break;
  }
  // Mode 0x124 gives Yes and No, the question icon and default 1, which is No. Mode 0x224 asks for
  // index 2 of two buttons and gets 0, so the index stays valid for ShowBox.
  const std::size_t default_button = (mode & 0xF00) >> 8;
  style.default_button = default_button < style.buttons.size() ? default_button : 0;
  return style;
}

std::optional<int> ResultOnClose(const MessageBoxStyle& style) {
  if (std::find(style.buttons.begin(), style.buttons.end(), kIdCancel) != style.buttons.end()) return kIdCancel;
  // The whole list is compared, so OK counts only when it is the sole button.
  if (style.buttons == std::vector<int>{kIdOk}) return kIdOk;
  return std::nullopt;
}

const char* MessageBoxButtonLabel(int id) {
  switch (id) {
    case kIdOk: return "_OK";
    case kIdCancel: return "_Cancel";
    case kIdAbort: return "_Abort";
    case kIdRetry: return "_Retry";
    case kIdIgnore: return "_Ignore";
    case kIdYes: return "_Yes";
    case kIdNo: return "_No";
    case kIdTryAgain: return "_Try Again";
    case kIdContinue: return "_Continue";
    default: return "";
  }
}

}  // namespace cv
