// How a page command chooses its video window. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/command_keys.h"

namespace cv {

inline constexpr int kVideoWindowCount = 64;

constexpr bool InWindowRange(int index) { return index >= 0 && index < kVideoWindowCount; }

// W1: a negative index becomes the selected window (the range check follows).
constexpr int WindowRuleW1(int index, int selected) { return index < 0 ? selected : index; }

// W2: an index outside 0..63 becomes the selected window.
constexpr int WindowRuleW2(int index, int selected) { return InWindowRange(index) ? index : selected; }

// W3: the connection's user number cut to its low 8 bits, signed (the range
// check follows: 200 gives -56).
constexpr int WindowRuleW3(std::int32_t user_number) { return ByteFromNumber(user_number); }

// C1: a conn below 1 ends the command.
constexpr bool PassesConnRuleC1(std::int32_t conn) { return conn >= 1; }

// "command == <name> index:<index> error \n".
std::string ErrorLine(std::string_view command, int index);

}  // namespace cv
