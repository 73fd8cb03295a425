#include "base/json_file.h"

#include <json/reader.h>

#include <limits>
#include <memory>

#include "base/debug_log.h"
#include "base/regular_file.h"

namespace cv {

std::optional<Json::Value> ParseJsonObject(const std::string& text) {
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  builder["collectComments"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!root.isObject()) return std::nullopt;
  return root;
}

std::optional<Json::Value> ReadJsonObjectFile(const std::string& path) {
  bool not_regular = false;
  const std::optional<std::string> text =
      ReadRegularFile(path, std::numeric_limits<std::uint64_t>::max(), &not_regular);
  if (not_regular) DebugOutputLog("@@ %s is no regular file, taken as missing\n", path.c_str());
  if (!text) return std::nullopt;
  return ParseJsonObject(*text);
}

}  // namespace cv
