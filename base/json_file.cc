#include "base/json_file.h"

#include <json/reader.h>

#include <fstream>
#include <iterator>
#include <memory>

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
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text;
  try {
    // A folder opens but throws on the first read.
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (file.bad()) return std::nullopt;
  return ParseJsonObject(text);
}

}  // namespace cv
