// A CommandEnvironment for tests: a settable selected window, a table of user
// numbers, and standard output kept as text. One thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "bridge/command_environment.h"

namespace cv {

class FakeCommandEnvironment : public CommandEnvironment {
 public:
  int SelectedWindow() override { return selected_window; }
  std::int32_t UserNumberOf(std::int32_t conn) override {
    const auto it = user_numbers.find(conn);
    return it != user_numbers.end() ? it->second : 0;
  }
  void WriteStandardOutput(std::string_view text) override { standard_output += text; }

  int selected_window = 0;
  std::map<std::int32_t, std::int32_t> user_numbers;  // conn -> usrdata
  std::string standard_output;
};

}  // namespace cv
