// Reading one JSON configuration file. Any thread.
#pragma once

#include <json/value.h>

#include <optional>
#include <string>

namespace cv {

// The file's top-level object, parsed as bytes with comments allowed.
// Empty when the file is missing, empty, not JSON, or holds no object at its
// top level. Anything but a regular file (a folder, a FIFO, a device) counts
// as missing, with a line on the debugger output, and is never waited on.
// Never throws.
std::optional<Json::Value> ReadJsonObjectFile(const std::string& path);

// The same for JSON text already in memory.
std::optional<Json::Value> ParseJsonObject(const std::string& text);

}  // namespace cv
