#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using cv::test::ReadFile;

struct Outcome {
  int status = 0;          // of the probe itself
  std::string restarts;    // what restarted instances wrote
  std::string closes;      // one line per close request
  std::string except_log;  // "Except.txt"
};

// The named semaphores live in /dev/shm. As root the tests get one of their
// own, so that they neither see the machine's nor leave any behind.
bool PrivateShm() {
  if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0) return false;
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("tmpfs", "/dev/shm", "tmpfs", 0, "mode=1777") == 0;
}

// Runs the probe in dir and waits for it and for every instance it started.
Outcome RunProbe(const cv::test::TempDir& dir, const char* mode) {
  // Orphaned restarted instances come back to this process, so they can be awaited.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const pid_t pid = fork();
  if (pid == 0) {
    PrivateShm();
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

constexpr uid_t kNobody = 65534;

// A probe that has installed the crash handler and runs until released.
struct Instance {
  pid_t pid = -1;
  int release = -1;  // its standard input

  explicit Instance(uid_t uid) {
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return;
    pid = fork();
    if (pid == 0) {
      if (dup2(to_child[0], 0) < 0 || dup2(from_child[1], 1) < 0 || chdir("/") != 0) _exit(126);
      if (uid != geteuid() && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) _exit(125);
      execl(CRASH_PROBE_PATH, CRASH_PROBE_PATH, "orderly", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    release = to_child[1];
    char said[16] = {};
    EXPECT_EQ(read(from_child[0], said, sizeof said - 1), 10) << "the probe did not start";
    close(from_child[0]);
  }
  // Ends it the orderly way; its exit status.
  int End() {
    close(release);
    int status = -1;
    waitpid(pid, &status, 0);
    return status;
  }
};

const std::string kSemaphorePrefix = "sem.CMSSegxxxxxment";

// The crash path's semaphores in /dev/shm that belong to `uid`.
std::vector<std::string> SemaphoresOf(uid_t uid) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
    struct stat st {};
    const std::string name = entry.path().filename().string();
    if (name.rfind(kSemaphorePrefix, 0) == 0 && stat(entry.path().c_str(), &st) == 0 && st.st_uid == uid)
      names.push_back(name);
  }
  return names;
}

// Whether the process has the semaphore open (mapped). The map may name the
// file under the name it was made with, so its inode is what counts.
bool Maps(pid_t pid, const std::string& semaphore) {
  struct stat st {};
  if (stat(("/dev/shm/" + semaphore).c_str(), &st) != 0) return false;
  std::istringstream maps(ReadFile("/proc/" + std::to_string(pid) + "/maps"));
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, mode, offset, device, path;
    unsigned long inode = 0;
    fields >> range >> mode >> offset >> device >> inode >> path;
    if (inode == st.st_ino && path.rfind("/dev/shm/", 0) == 0) return true;
  }
  return false;
}

TEST(CrashHandler, EachUserHasASemaphoreOfItsOwnAndAnOrderlyExitRemovesIt) {
  if (!PrivateShm()) GTEST_SKIP() << "needs root for a /dev/shm of its own and a second user";
  Instance first(geteuid());
  const std::vector<std::string> own = SemaphoresOf(geteuid());
  ASSERT_EQ(own.size(), 1u);
  EXPECT_TRUE(Maps(first.pid, own[0])) << "the first instance keeps its semaphore";

  // Another user's instance beside it makes its own.
  Instance other(kNobody);
  const std::vector<std::string> others = SemaphoresOf(kNobody);
  ASSERT_EQ(others.size(), 1u);
  EXPECT_TRUE(Maps(other.pid, others[0]));

  // A second instance of the same user finds the first one's: it posts it and lets it go.
  Instance second(geteuid());
  sem_t* semaphore = sem_open(("/" + own[0].substr(4)).c_str(), 0);
  ASSERT_NE(semaphore, SEM_FAILED);
  int value = -1;
  sem_getvalue(semaphore, &value);
  EXPECT_EQ(value, 1);
  sem_close(semaphore);
  EXPECT_FALSE(Maps(second.pid, own[0]));

  for (Instance* instance : {&second, &other, &first}) {
    const int status = instance->End();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(SemaphoresOf(geteuid()), std::vector<std::string>{});
  EXPECT_EQ(SemaphoresOf(kNobody), std::vector<std::string>{});
}

}  // namespace
