#include "base/debug_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using cv::ProgramLog;
using cv::test::ReadFile;
using cv::test::ScopedTempCwd;

const std::regex kStamp(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )");

void LogTo(ProgramLog& log, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogTo(ProgramLog& log, const char* format, ...) {
  va_list args;
  va_start(args, format);
  log.LogV(format, args);
  va_end(args);
}

struct LogUnderTest {
  std::atomic<bool> need_log_file{false};
  std::vector<std::string> output;
  ProgramLog log{12345, [this] { return need_log_file.load(); },
                 [this](std::string_view line) { output.emplace_back(line); }};
};

TEST(GetTimeStamp, Format) {
  const std::string stamp = GetTimeStamp();
  EXPECT_EQ(stamp.size(), 22u);
  EXPECT_TRUE(std::regex_match(stamp, kStamp)) << stamp;
}

TEST(GetTime64, StoresThroughPointer) {
  std::int64_t stored = 0;
  const std::int64_t now = GetTime64(&stored);
  EXPECT_EQ(stored, now);
  EXPECT_GT(now, 1700000000);
}

TEST(FormatV, CutsAtCount) {
  const auto format = [](int count, const char* fmt, ...) {
    char dest[kLogBufferSize];
    va_list args;
    va_start(args, fmt);
    const int n = FormatV(dest, count, fmt, args);
    va_end(args);
    return std::make_pair(n, std::string(dest));
  };
  EXPECT_EQ(format(10, "%d-%s", 7, "ab"), std::make_pair(4, std::string("7-ab")));
  EXPECT_EQ(format(3, "%s", "abcdef"), std::make_pair(-1, std::string("abc")));
  EXPECT_EQ(format(3, "%s", "abc"), std::make_pair(3, std::string("abc")));
}

TEST(ProgramLog, DebuggerOutputHasStampAndWholeMessage) {
  ScopedTempCwd cwd;
  LogUnderTest t;
  LogTo(t.log, "@@ window %d of %s\n", 5, "grid");
  ASSERT_EQ(t.output.size(), 1u);
  EXPECT_TRUE(std::regex_match(t.output[0].substr(0, 22), kStamp));
  EXPECT_EQ(t.output[0].substr(22), "@@ window 5 of grid\n");
  EXPECT_FALSE(access(t.log.FileName().c_str(), F_OK) == 0) << "no file while NeedLogFile is off";
}

TEST(ProgramLog, MessageCutAt4095Bytes) {
  ScopedTempCwd cwd;
  LogUnderTest t;
  const std::string exact(4095, 'x');
  const std::string over = exact + "y";
  LogTo(t.log, "%s", exact.c_str());
  LogTo(t.log, "%s", over.c_str());
  ASSERT_EQ(t.output.size(), 2u);
  EXPECT_EQ(t.output[0].substr(22), exact);
  EXPECT_EQ(t.output[1].substr(22), exact);
}

TEST(ProgramLog, FileHoldsLinesInOrderWithLineFeedsAndStaysClosed) {
  ScopedTempCwd cwd;
  LogUnderTest t;
  EXPECT_EQ(t.log.FileName(), "CMSDebug_log_12345.log");
  LogTo(t.log, "before\n");  // off: not in the file
  t.need_log_file = true;
  LogTo(t.log, "first %d\n", 1);
  LogTo(t.log, "second\n");
  t.log.Close();
  LogTo(t.log, "after close\n");
  const std::string content = ReadFile(t.log.FileName());
  const std::regex expected(R"(\[[^\]]+\] first 1\n\[[^\]]+\] second\n)");
  EXPECT_TRUE(std::regex_match(content, expected)) << content;
  EXPECT_EQ(t.output.size(), 4u) << "the debugger output gets every line";
}

TEST(ProgramLog, EachLineIsInTheFileAsSoonAsItIsLogged) {
  // What a crash leaves behind: the file is never closed.
  ScopedTempCwd cwd;
  LogUnderTest t;
  t.need_log_file = true;
  LogTo(t.log, "first\n");
  EXPECT_THAT(ReadFile(t.log.FileName()), testing::EndsWith("] first\n"));
  LogTo(t.log, "second\n");
  const std::regex expected(R"(\[[^\]]+\] first\n\[[^\]]+\] second\n)");
  const std::string content = ReadFile(t.log.FileName());
  EXPECT_TRUE(std::regex_match(content, expected)) << content;
}

TEST(ProgramLog, ClosedBeforeTheFirstLineNeverCreatesTheFile) {
  ScopedTempCwd cwd;
  LogUnderTest t;
  t.need_log_file = true;
  t.log.Close();  // what a web process does first
  LogTo(t.log, "line\n");
  EXPECT_NE(access(t.log.FileName().c_str(), F_OK), 0);
  EXPECT_EQ(t.output.size(), 1u);
}

TEST(ProgramLog, ExistingFileIsEmptiedOnOpen) {
  ScopedTempCwd cwd;
  LogUnderTest t;
  cwd.Write(t.log.FileName(), "old content that must go\n");
  t.need_log_file = true;
  LogTo(t.log, "new\n");
  t.log.Close();
  EXPECT_THAT(ReadFile(t.log.FileName()), testing::EndsWith("] new\n"));
  EXPECT_EQ(ReadFile(t.log.FileName()).find("old"), std::string::npos);
}

TEST(ProgramLog, LinesFromManyThreadsArriveWhole) {
  ScopedTempCwd cwd;
  ProgramLog log(1, [] { return true; }, [](std::string_view) {});
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string text = "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                                 std::string(100, static_cast<char>('a' + t)) + "\n";
        LogTo(log, "%s", text.c_str());
      }
    });
  }
  for (auto& th : threads) th.join();
  log.Close();
  const std::string content = ReadFile(log.FileName());
  const std::regex line(R"(\[[^\]]+\] thread (\d) line \d+ ([a-h])\2{99}\n)");
  std::size_t lines = 0;
  for (std::size_t pos = 0; pos < content.size();) {
    const std::size_t end = content.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    const std::string one = content.substr(pos, end + 1 - pos);
    EXPECT_TRUE(std::regex_match(one, line)) << one;
    pos = end + 1;
    ++lines;
  }
  EXPECT_EQ(lines, 1600u);
}

}  // namespace
