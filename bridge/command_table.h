// The 85 page commands, in the order their names are compared. Immutable;
// any thread.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace cv {

enum class CommandKind {
  kDevice,       // body among the device commands
  kPageUtility,  // body among the page utility and window commands
  kNoAction,     // recognised; the dispatcher itself does what little it does
};

struct CommandEntry {
  std::string_view name;
  CommandKind kind;
};

inline constexpr std::size_t kCommandCount = 85;

extern const std::array<CommandEntry, kCommandCount> kCommandTable;

// The index of the entry whose name equals `name` byte for byte.
std::optional<std::size_t> FindCommand(std::string_view name);

}  // namespace cv
