// The command dispatcher: finds a page command's name in the command table
// and runs its body. Bodies are registered before the first command arrives;
// afterwards every call comes from the dispatcher thread.
#pragma once

#include <array>
#include <string_view>

#include "bridge/command_call.h"
#include "bridge/command_environment.h"
#include "bridge/command_table.h"
#include "bridge/page_value.h"

namespace cv {

class CommandDispatcher {
 public:
  // `environment` outlives the dispatcher.
  explicit CommandDispatcher(CommandEnvironment& environment);

  // Sets the body of a table command whose kind is not kNoAction, replacing
  // any body it had. Returns false, changing nothing, for any other name.
  // A table command without a body runs nothing and gives true.
  bool Register(std::string_view name, CommandBody body);
  bool HasBody(std::string_view name) const;

  // One process message from the page: only "postMessage" is handled, with
  // its argument list's element 0 as the command dictionary. Returns false
  // for any other message or when that element is not a dictionary.
  bool OnProcessMessageReceived(std::string_view message_name, const PageValue& arguments,
                                CommandSender sender = CommandSender::kOtherFrame);

  // Runs one command dictionary; the result of its body, else true.
  bool RunCommand(const PageValue& command, CommandSender sender = CommandSender::kOtherFrame);

 private:
  bool RunNoAction(CommandCall& call);

  CommandEnvironment& environment_;
  std::array<CommandBody, kCommandCount> bodies_;
};

}  // namespace cv
