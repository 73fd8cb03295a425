#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"

namespace {

using cv::test::ReadFile;

struct Outcome {
  int status = 0;          // of the probe itself
  std::string restarts;    // what restarted instances wrote
  std::string closes;      // one line per close request
  std::string except_log;  // "Except.txt"
};

// Runs the probe in dir and waits for it and for every instance it started.
Outcome RunProbe(const cv::test::TempDir& dir, const char* mode) {
  // Orphaned restarted instances come back to this process, so they can be awaited.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    execl(CRASH_PROBE_PATH, CRASH_PROBE_PATH, mode, static_cast<char*>(nullptr));
    _exit(127);
  }
  Outcome outcome;
  waitpid(pid, &outcome.status, 0);
  // Reap the instances it started; none may be left behind.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status;
  while (waitpid(-1, &status, WNOHANG) >= 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  outcome.restarts = ReadFile(dir.File("restarts.txt"));
  outcome.closes = ReadFile(dir.File("close.txt"));
  outcome.except_log = ReadFile(dir.File("Except.txt"));
  return outcome;
}

TEST(CrashHandler, FirstFaultRestartsOnceRequestsCloseAndStillEndsTheProcess) {
  cv::test::TempDir dir;
  const Outcome o = RunProbe(dir, "fault");
  ASSERT_TRUE(WIFSIGNALED(o.status)) << o.status;
  EXPECT_EQ(WTERMSIG(o.status), SIGSEGV);
  EXPECT_EQ(o.restarts, "restarted\n") << "one new instance, no arguments, same working directory";
  EXPECT_EQ(o.closes, "close\n");
  EXPECT_EQ(o.except_log, "");
}

TEST(CrashHandler, DeviceHookFromAnotherThreadTakesTheOrderlyRoad) {
  cv::test::TempDir dir;
  const Outcome o = RunProbe(dir, "hook");
  ASSERT_TRUE(WIFEXITED(o.status));
  EXPECT_EQ(o.restarts, "restarted\n");
  EXPECT_EQ(o.closes, "close\n");
  EXPECT_EQ(o.except_log, "");
}

TEST(CrashHandler, SecondFaultIsLoggedWithoutAnotherRestart) {
  cv::test::TempDir dir;
  const Outcome o = RunProbe(dir, "hook-then-fault");
  ASSERT_TRUE(WIFSIGNALED(o.status));
  EXPECT_EQ(o.restarts, "restarted\n");
  EXPECT_EQ(o.closes, "close\nclose\n");
  EXPECT_EQ(o.except_log, "## ExceptionHandler g_isRestart == true.\n\n");
}

}  // namespace
