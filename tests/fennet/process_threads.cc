/*
 * Counts the threads of the current process and sets an environment variable for the length of a
 * scope, in one version for Windows and one for systems with /proc. The count includes the caller
 * and is -1 if the threads cannot be listed. Leaving the scope removes the variable, whatever it
 * held before.
 */
#include "tests/fennet/process_threads.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#endif

namespace fennet_test {

#if defined(_WIN32)

int ThreadCount() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  DWORD self = GetCurrentProcessId();
  int n = 0;
  THREADENTRY32 entry{};
  // Thread32First fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL ok = Thread32First(snap, &entry); ok; ok = Thread32Next(snap, &entry)) {
    // The snapshot covers the threads of all processes, hence the owner check.
    n += entry.th32OwnerProcessID == self;
  }
  CloseHandle(snap);
  return n;
}

ScopedEnvVar::ScopedEnvVar(const char* name, const char* value) : name_(name) {
  _putenv_s(name, value);
}

// An empty value removes the variable.
ScopedEnvVar::~ScopedEnvVar() { _putenv_s(name_.c_str(), ""); }

#else

int ThreadCount() {
  int n = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    // The directory has one entry per thread, besides the two dot entries skipped here.
    if (entry->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n;
}

ScopedEnvVar::ScopedEnvVar(const char* name, const char* value) : name_(name) {
  setenv(name, value, 1);
}

ScopedEnvVar::~ScopedEnvVar() { unsetenv(name_.c_str()); }

#endif

}  // namespace fennet_test
