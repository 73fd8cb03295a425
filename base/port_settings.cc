#include "base/port_settings.h"

#include "base/json_file.h"

namespace cv {

const PortSettings& PortSettings::Get() {
  static const PortSettings* settings = new PortSettings(kFileName);
  return *settings;
}

PortSettings::PortSettings(const std::string& path)
    : root_(ReadJsonObjectFile(path).value_or(Json::Value(Json::objectValue))) {}

const Json::Value* PortSettings::Find(const char* key) const {
  return root_.find(key, key + std::char_traits<char>::length(key));
}

std::string PortSettings::String(const char* key, const std::string& fallback) const {
  const Json::Value* v = Find(key);
  return v != nullptr && v->isString() ? v->asString() : fallback;
}

bool PortSettings::Bool(const char* key, bool fallback) const {
  const Json::Value* v = Find(key);
  return v != nullptr && v->isBool() ? v->asBool() : fallback;
}

long long PortSettings::Integer(const char* key, long long fallback) const {
  const Json::Value* v = Find(key);
  return v != nullptr && v->isInt64() ? v->asInt64() : fallback;
}

std::vector<std::string> PortSettings::StringList(const char* key, const std::vector<std::string>& fallback) const {
  const Json::Value* v = Find(key);
  if (v == nullptr || !v->isArray()) return fallback;
  std::vector<std::string> list;
  for (const Json::Value& item : *v) {
    if (!item.isString()) return fallback;
    list.push_back(item.asString());
  }
  return list;
}

}  // namespace cv
