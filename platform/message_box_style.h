// The page's message box modes, read as the Windows message box reads its
// type flags, and its results as the Windows ids of the buttons.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace cv {

enum MessageBoxResult : int {
  kIdOk = 1,
  kIdCancel = 2,
  kIdAbort = 3,
  kIdRetry = 4,
  kIdIgnore = 5,
  kIdYes = 6,
  kIdNo = 7,
  kIdTryAgain = 10,
  kIdContinue = 11,
};

enum class MessageBoxIcon { kNone, kError, kQuestion, kWarning, kInformation };

struct MessageBoxStyle {
  std::vector<int> buttons;  // result ids, in the order shown
  MessageBoxIcon icon = MessageBoxIcon::kNone;
  std::size_t default_button = 0;  // index into buttons

  bool operator==(const MessageBoxStyle&) const = default;
};

// Buttons mode & 0xF, icon mode & 0xF0, default button (mode & 0xF00) >> 8
// (the first when there is no such button). Nothing for a button set that
// Windows does not know: no box can be shown.
std::optional<MessageBoxStyle> MessageBoxStyleOf(std::uint32_t mode);

// What Esc or closing the box gives: Cancel when the box has it, OK for an
// OK-only box; nothing otherwise (the box stays up).
std::optional<int> ResultOnClose(const MessageBoxStyle& style);

// The button's label with its mnemonic.
const char* MessageBoxButtonLabel(int id);

}  // namespace cv
