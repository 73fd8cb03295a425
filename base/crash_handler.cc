#include "base/crash_handler.h"

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

std::atomic<bool> g_isRestart{false};
std::atomic<void (*)()> g_requestClose{nullptr};
// Made at start-up, as sem_open cannot run inside a signal handler. The name
// carries the user's id: semaphore names are shared by every user of the
// machine, and another user's (mode 0600) cannot be opened.
sem_t* g_crashMutex = SEM_FAILED;
char g_crashMutexName[64];
pid_t g_mainThread = 0;
char g_exePath[256];

std::size_t Length(const char* text) {
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// "CreateProcess failed (%d).\n" without stdio, which a handler may not use.
void ReportStartFailure(int error) {
  char line[64] = "CreateProcess failed (";
  std::size_t n = Length(line);
  char digits[16];
  int d = 0;
  unsigned value = error < 0 ? 0u - static_cast<unsigned>(error) : static_cast<unsigned>(error);
  do {
    digits[d++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (error < 0) line[n++] = '-';
  while (d > 0) line[n++] = digits[--d];
  for (const char* tail = ").\n"; *tail != '\0'; ++tail) line[n++] = *tail;
  WriteAll(STDOUT_FILENO, line, n);
}

void StartNewInstance() {
  const pid_t pid = _Fork();
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    syscall(SYS_close_range, 3u, ~0u, 0u);
    char* const argv[] = {g_exePath, nullptr};
    execve("/proc/self/exe", argv, environ);
    _exit(127);
  }
  if (pid < 0) ReportStartFailure(errno);
}

void OnFault(int signal_number, siginfo_t*, void*) {
  const int saved_errno = errno;
  // Faults on other threads are not taken over, as without the handler.
  if (static_cast<pid_t>(syscall(SYS_gettid)) == g_mainThread) SeTranslator(0, nullptr);
  // Returning with the default action in place lets the fault end the process.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(signal_number, &dfl, nullptr);
  errno = saved_errno;
}

}  // namespace

void SetCrashCloseRequest(void (*request_close)()) { g_requestClose.store(request_close); }

void InstallCrashHandler() {
  g_mainThread = static_cast<pid_t>(syscall(SYS_gettid));
  const ssize_t n = readlink("/proc/self/exe", g_exePath, sizeof g_exePath - 1);
  g_exePath[n > 0 ? n : 0] = '\0';

  std::snprintf(g_crashMutexName, sizeof g_crashMutexName, "/CMSSegxxxxxment.%u", static_cast<unsigned>(getuid()));
  g_crashMutex = sem_open(g_crashMutexName, O_CREAT | O_EXCL, 0600, 0);
  if (g_crashMutex == SEM_FAILED && errno == EEXIST) {
    // One that was there before is handed back and closed at once.
    if (sem_t* existing = sem_open(g_crashMutexName, 0); existing != SEM_FAILED) {
      sem_post(existing);
      sem_close(existing);
    }
  }

  static char* alternate_stack = nullptr;
  if (alternate_stack == nullptr) {
    const std::size_t size = 64 * 1024;
    alternate_stack = static_cast<char*>(std::malloc(size));
    stack_t stack{};
    stack.ss_sp = alternate_stack;
    stack.ss_size = size;
    if (alternate_stack != nullptr) sigaltstack(&stack, nullptr);
  }
  struct sigaction action {};
  action.sa_sigaction = OnFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kFaultSignals) sigaction(signal_number, &action, nullptr);
}

void RemoveCrashMutex() {
  if (g_crashMutex != SEM_FAILED) sem_close(g_crashMutex);
  g_crashMutex = SEM_FAILED;
  if (g_crashMutexName[0] != '\0') sem_unlink(g_crashMutexName);
}

void SeTranslator(std::uint32_t code, void* information) {
  ExceptionHandler(code, information);
  if (void (*request_close)() = g_requestClose.load()) request_close();
}

void ExceptionHandler(std::uint32_t, void*) {
  if (g_isRestart.exchange(true)) {
    WriteExceptLog("## ExceptionHandler g_isRestart == true.\n");
    return;
  }
  StartNewInstance();
}

void WriteExceptLog(const char* text) {
  const int fd = open("Except.txt", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  WriteAll(fd, text, Length(text));
  WriteAll(fd, "\n", 1);
  close(fd);
}
