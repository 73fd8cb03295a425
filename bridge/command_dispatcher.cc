/*
 * Turns a page message into at most one body call. The message is checked, its command name is
 * looked up in the command table, and the index found there also selects the slot in bodies_.
 * Unknown names and table commands without a body both give true, so false means a malformed
 * message or a body's own result.
 */
#include "bridge/command_dispatcher.h"

#include <string>

namespace cv {

CommandDispatcher::CommandDispatcher(CommandEnvironment& environment) : environment_(environment) {}

bool CommandDispatcher::Register(std::string_view name, CommandBody body) {
  const auto index = FindCommand(name);
  // An empty function is refused too, so Register cannot clear a body.
  if (!index || kCommandTable[*index].kind == CommandKind::kNoAction || !body) return false;
  bodies_[*index] = std::move(body);
  return true;
}

bool CommandDispatcher::HasBody(std::string_view name) const {
  const auto index = FindCommand(name);
  return index && bodies_[*index] != nullptr;
}

bool CommandDispatcher::OnProcessMessageReceived(std::string_view message_name, const PageValue& arguments,
                                                 CommandSender sender) {
  if (message_name != "postMessage") return false;
  const PageValue::List& list = arguments.list();
  if (list.empty() || !list[0].IsDictionary()) return false;
  return RunCommand(list[0], sender);
}

bool CommandDispatcher::RunCommand(const PageValue& command, CommandSender sender) {
  const std::string name = ReadStringKey(command, "command");
  const auto index = FindCommand(name);
  if (!index) return true;
  // The call holds a view of the local name and a reference to the command, so a body must not
  // keep it after returning.
  CommandCall call(name, command, environment_, sender);
  if (kCommandTable[*index].kind == CommandKind::kNoAction) return RunNoAction(call);
  const CommandBody& body = bodies_[*index];
  return body ? body(call) : true;
}

bool CommandDispatcher::RunNoAction(CommandCall& call) {
  if (call.name() == "getcurrentposition") {
    // The window is chosen and then not used.
    (void)call.WindowW1(call.Number("index"));
  } else if (call.name() == "SearchDevice") {
    call.WriteStandardOutput("SearchDevice SearchDevice 0000000000000000000000\n");
  }
  return true;
}

}  // namespace cv
