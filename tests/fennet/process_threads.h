// The number of threads of this process, and an environment variable set for a scope:
// the two things the context tests need from the system, on Linux and on Windows.
#pragma once

#include <string>

namespace fennet_test {

// -1 when it cannot be read.
int ThreadCount();

class ScopedEnvVar {
 public:
  ScopedEnvVar(const char* name, const char* value);
  ~ScopedEnvVar();
  ScopedEnvVar(const ScopedEnvVar&) = delete;
  ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

 private:
  std::string name_;
};

}  // namespace fennet_test
