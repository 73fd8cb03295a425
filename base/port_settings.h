// The port's own settings, "./settings.json" in the working directory.
// A missing file, a missing key or a value of another type gives the caller's
// default. Immutable after construction; any thread.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

namespace cv {

class PortSettings {
 public:
  static constexpr const char* kFileName = "./settings.json";

  // The process's settings, read on first use.
  static const PortSettings& Get();

  // Reads the given file now (tests use their own).
  explicit PortSettings(const std::string& path);

  std::string String(const char* key, const std::string& fallback) const;
  bool Bool(const char* key, bool fallback) const;
  long long Integer(const char* key, long long fallback) const;
  std::vector<std::string> StringList(const char* key, const std::vector<std::string>& fallback) const;

 private:
  const Json::Value* Find(const char* key) const;

  Json::Value root_;  // an object, maybe empty
};

}  // namespace cv
