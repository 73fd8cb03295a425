// The messages between the page side (web process) and the browser host:
// a page command goes up as the message "postMessage" whose parameters are
// (dictionary, URI of the sending frame, the dictionary's "command"), so that
// the browser host can judge the sender before converting the dictionary; an
// event goes down as a message named by the event text. Stateless; any thread.
#pragma once

#include <glib.h>

#include <optional>
#include <string>
#include <string_view>

#include "bridge/page_value.h"

namespace cv {

inline constexpr char kPostMessageName[] = "postMessage";

// A page value as bytes, built and read in one pass: a tag byte (0 null,
// 1 false, 2 true, 3 integer, 4 double, 5 text, 6 list, 7 dictionary), then
// for an integer 4 bytes, a double 8, a text its length (4 bytes) and UTF-8
// bytes (made valid), a list its count and entries, a dictionary its count
// and, per member in order, its name as a text without tag and its value.
// Numbers and lengths are little-endian.
std::string EncodePageValue(const PageValue& value);

// The reverse, keeping the last value of a repeated name in its first place;
// texts are made valid UTF-8. nullopt for bytes that are not exactly one
// value, or one nested deeper than kMaxPageValueDepth.
std::optional<PageValue> DecodePageValue(std::string_view bytes);

// Nesting bound of page values on both sides of the bridge.
inline constexpr int kMaxPageValueDepth = 32;

struct PostedCommand {
  PageValue command;  // a dictionary
  std::string frame_uri;
};

// "(ayss)": the command dictionary's bytes, the sending frame's URI and the
// command's name. Floating.
GVariant* BuildPostMessageParameters(const PageValue& command, const std::string& frame_uri);

struct PostedHeader {
  std::string frame_uri;
  std::string command_name;
};

// The sender and the name of "(ayss)" parameters holding a dictionary, read
// without converting the dictionary; nullopt for any other shape.
std::optional<PostedHeader> PeekPostMessageParameters(GVariant* parameters);

// nullopt when the parameters are not "(ayss)" with a dictionary inside, or
// when the dictionary's "command" is not the name they carry.
std::optional<PostedCommand> ParsePostMessageParameters(GVariant* parameters);

}  // namespace cv
