#include "base/debug_log.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "base/app_config.h"

const std::int32_t g_logStartTime = static_cast<std::int32_t>(GetTime64());

namespace {

void WriteToStderr(std::string_view line) {
  // One write per line, so lines from several threads do not interleave.
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// The stamp and the message, cut to its first 4095 bytes.
std::string StampedLine(const char* format, va_list args) {
  char message[kLogBufferSize] = {};
  FormatV(message, kLogBufferSize - 1, format, args);
  return GetTimeStamp() + message;
}

}  // namespace

std::int64_t GetTime64(std::int64_t* out) {
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  if (out != nullptr) *out = now;
  return now;
}

std::string GetTimeStamp() {
  const auto now = static_cast<std::time_t>(GetTime64());
  std::tm local{};
  char buffer[30] = {};
  if (localtime_r(&now, &local) != nullptr) std::strftime(buffer, sizeof buffer, "[%Y-%m-%d %H:%M:%S] ", &local);
  return buffer;
}

int FormatV(char* dest, int count, const char* format, va_list args) {
  if (count < 0) count = 0;
  if (count > kLogBufferSize - 1) count = kLogBufferSize - 1;
  const int n = std::vsnprintf(dest, static_cast<std::size_t>(count) + 1, format, args);
  return n < 0 || n > count ? -1 : n;
}

void DebugLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  cv::ProgramLog::Process().LogV(format, args);
  va_end(args);
}

void DebugOutputLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteToStderr(StampedLine(format, args));
  va_end(args);
}

void CloseLogFile() { cv::ProgramLog::Process().Close(); }

void UseDebuggerOutputOnly() { cv::ProgramLog::Process().Close(); }

namespace cv {

ProgramLog::ProgramLog(std::int32_t start_time, std::function<bool()> need_log_file, Sink debugger_output)
    : start_time_(start_time), need_log_file_(std::move(need_log_file)), debugger_output_(std::move(debugger_output)) {}

ProgramLog::~ProgramLog() { Close(); }

ProgramLog& ProgramLog::Process() {
  // Never destroyed: threads may still log while the process exits.
  static ProgramLog* log = new ProgramLog(
      g_logStartTime, [] { return CAppConfig::GetInstance()->NeedLogFile != 0; }, WriteToStderr);
  return *log;
}

std::string ProgramLog::FileName() const {
  char name[256];
  std::snprintf(name, sizeof name, "CMSDebug_log_%d.log", start_time_);
  return name;
}

void ProgramLog::LogV(const char* format, va_list args) {
  const std::string line = StampedLine(format, args);
  // The line's bytes are already in the locale's character set, which is what
  // standard error carries, so they go out unconverted.
  debugger_output_(line);
  if (!need_log_file_()) return;
  std::lock_guard<std::mutex> guard(lock_);
  if (file_ == nullptr && !closed_) file_ = std::fopen(FileName().c_str(), "w+");
  if (file_ == nullptr) return;
  // Each line reaches the file at once, so a crash keeps what came before it.
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

void ProgramLog::Close() {
  std::lock_guard<std::mutex> guard(lock_);
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  closed_ = true;
}

}  // namespace cv
