// What the command dispatcher and the command bodies ask of the rest of the
// program. Called on the dispatcher thread only.
#pragma once

#include <cstdint>
#include <string_view>

namespace cv {

class CommandEnvironment {
 public:
  virtual ~CommandEnvironment() = default;

  // The selected video window, 0..63, at this moment.
  virtual int SelectedWindow() = 0;

  // The user number (usrdata) of the first connection record of `conn`;
  // 0 when there is none.
  virtual std::int32_t UserNumberOf(std::int32_t conn) = 0;

  // Writes `text` to the process's standard output and flushes it.
  virtual void WriteStandardOutput(std::string_view text);
};

}  // namespace cv
