// The program log: stamped lines to standard error (the debugger output) and,
// while "NeedLogFile" is on, to "CMSDebug_log_<start time>.log" in the working
// directory, each line flushed as it is logged. Any thread.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

inline constexpr int kLogBufferSize = 4096;

// printf-style; the message is cut to 4095 bytes. Callers end it with "\n".
void DebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same line to the debugger output only, for the configuration readers:
// they run before the log file's switch is known, and asking for the switch
// would read the configuration again.
void DebugOutputLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Closes the log file for the rest of the process.
void CloseLogFile();

// The web processes that load the page extension start in the program's
// working directory and would name a log file of their own after their own
// start time, emptying the program's file when both start in the same second.
// Their lines go to the debugger output only.
void UseDebuggerOutputOnly();

// "[%Y-%m-%d %H:%M:%S] " of the current local time.
std::string GetTimeStamp();

// Seconds since 1970-01-01 UTC, also stored through `out` when given.
std::int64_t GetTime64(std::int64_t* out = nullptr);

// Formats at most `count` characters and a zero into the 4096-byte `dest`;
// returns the characters written, or -1 when the text was cut.
int FormatV(char* dest, int count, const char* format, va_list args) __attribute__((format(printf, 3, 0)));

// The process start time that names the log file.
extern const std::int32_t g_logStartTime;

namespace cv {

// One log: its file, its closed state and where its debugger output goes.
// DebugLog writes to the process's log; tests make their own.
class ProgramLog {
 public:
  using Sink = std::function<void(std::string_view line)>;

  // need_log_file is asked at each line; the file is named after start_time
  // and lies in the working directory.
  ProgramLog(std::int32_t start_time, std::function<bool()> need_log_file, Sink debugger_output);
  ~ProgramLog();
  ProgramLog(const ProgramLog&) = delete;
  ProgramLog& operator=(const ProgramLog&) = delete;

  static ProgramLog& Process();

  void LogV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
  void Close();
  std::string FileName() const;

 private:
  const std::int32_t start_time_;
  const std::function<bool()> need_log_file_;
  const Sink debugger_output_;
  std::mutex lock_;
  std::FILE* file_ = nullptr;  // guarded by lock_
  bool closed_ = false;        // guarded by lock_
};

}  // namespace cv
