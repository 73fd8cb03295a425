// The messages between the page side (web process) and the browser host:
// a page command goes up as the message "postMessage" whose parameters are
// (dictionary, URI of the sending frame, the dictionary's "command"), so that
// the browser host can judge the sender before converting the dictionary; an
// event goes down as a message named by the event text. Stateless; any thread.
#pragma once

#include <glib.h>

#include <optional>
#include <string>

#include "bridge/page_value.h"

namespace cv {

inline constexpr char kPostMessageName[] = "postMessage";

// null as "mv" (nothing), bool "b", int "i", double "d", text "s" (made valid
// UTF-8), list "av", dictionary "a{sv}" in member order. Returns a floating
// reference.
GVariant* PageValueToGVariant(const PageValue& value);

// The reverse; nullopt for any other shape, or one nested deeper than
// kMaxPageValueDepth.
std::optional<PageValue> PageValueFromGVariant(GVariant* value);

// Nesting bound of page values on both sides of the bridge (each level is
// three levels of GVariant type, which allows 128 in all).
inline constexpr int kMaxPageValueDepth = 32;

struct PostedCommand {
  PageValue command;  // a dictionary
  std::string frame_uri;
};

// "(vss)": the command dictionary, the sending frame's URI and the command's
// name. Floating.
GVariant* BuildPostMessageParameters(const PageValue& command, const std::string& frame_uri);

struct PostedHeader {
  std::string frame_uri;
  std::string command_name;
};

// The sender and the name of "(vss)" parameters holding a dictionary, read
// without converting the dictionary; nullopt for any other shape.
std::optional<PostedHeader> PeekPostMessageParameters(GVariant* parameters);

// nullopt when the parameters are not "(vss)" with a dictionary inside, or
// when the dictionary's "command" is not the name they carry.
std::optional<PostedCommand> ParsePostMessageParameters(GVariant* parameters);

}  // namespace cv
