// One page command being carried out: its name, its dictionary and the
// argument conventions every command body uses. Lives for one call of a
// body, on the dispatcher thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "bridge/command_environment.h"
#include "bridge/command_keys.h"
#include "bridge/page_value.h"
#include "bridge/window_rules.h"

namespace cv {

// Who sent a command: a frame that the trust check trusts (the start page),
// or another frame whose command is on the allow-list.
enum class CommandSender { kTrustedFrame, kOtherFrame };

class CommandCall {
 public:
  CommandCall(std::string_view name, const PageValue& command, CommandEnvironment& environment,
              CommandSender sender = CommandSender::kOtherFrame)
      : name_(name), command_(command), environment_(environment), sender_(sender) {}

  std::string_view name() const { return name_; }
  const PageValue& command() const { return command_; }
  CommandEnvironment& environment() const { return environment_; }
  bool from_trusted_frame() const { return sender_ == CommandSender::kTrustedFrame; }

  std::int32_t Number(std::string_view key) const { return ReadNumberKey(command_, key); }
  std::int8_t Byte(std::string_view key) const { return ReadByteKey(command_, key); }
  std::uint32_t Time(std::string_view key) const { return ReadTimeKey(command_, key); }
  std::string String(std::string_view key) const { return ReadStringKey(command_, key); }
  bool Has(std::string_view key) const { return HasKey(command_, key); }

  int SelectedWindow() const { return environment_.SelectedWindow(); }
  int WindowW1(int index) const { return WindowRuleW1(index, SelectedWindow()); }
  int WindowW2(int index) const { return WindowRuleW2(index, SelectedWindow()); }
  int WindowW3(std::int32_t conn) const { return WindowRuleW3(environment_.UserNumberOf(conn)); }

  // The range check: true when `index` lies in 0..63; otherwise writes the
  // error line with this command's name and returns false.
  bool RangeCheck(int index) const;

  void WriteStandardOutput(std::string_view text) const { environment_.WriteStandardOutput(text); }

 private:
  std::string_view name_;
  const PageValue& command_;
  CommandEnvironment& environment_;
  const CommandSender sender_;
};

// A command body: returns the dispatcher's result (true unless the command
// ended early with false, as its description states).
using CommandBody = std::function<bool(CommandCall& call)>;

}  // namespace cv
