// Fakes of the file service's outside pieces, and an environment variable
// set for one test. Test thread only.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/folder_dialogs.h"
#include "services/file_platform.h"

// Sets or, given a null value, unsets a variable, and puts the earlier state back on destruction.
// Nested instances for one name must end in reverse order, as locals in a scope do.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the change, since setenv and unsetenv may invalidate the pointer from getenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  // Empty means the variable was not set, which differs from being set to "".
  std::optional<std::string> old_;
};

// Answers from a table keyed by path; records every path asked.
class FakeMediaReader : public cv::MediaInfoReader {
 public:
  void GetMediaInfo(const std::string& path, std::int32_t& high, std::int32_t& wide, std::int32_t& dur) override {
    asked.push_back(path);
    const auto found = info.find(path);
    // A path missing from the table leaves the three outputs as the caller set them.
    if (found != info.end()) std::tie(high, wide, dur) = found->second;
  }
  std::map<std::string, std::tuple<std::int32_t, std::int32_t, std::int32_t>> info;  // high, wide, dur
  std::vector<std::string> asked;
};

class FakePicker : public cv::FolderPicker {
 public:
  std::optional<std::string> PickFolder(const std::string& title_utf8) override {
    titles.push_back(title_utf8);
    return answer;
  }
  // Left empty, it stands for a cancelled dialog.
  std::optional<std::string> answer;
  std::vector<std::string> titles;
};

class FakeOpener : public cv::FolderOpener {
 public:
  bool OpenFolder(const std::string& path) override {
    opened.push_back(path);
    return result;
  }
  // What OpenFolder returns; the path is recorded either way.
  bool result = true;
  std::vector<std::string> opened;
};
