// A stand-in program for the crash tests. With no arguments it is the
// restarted instance: it records its start and ends. Otherwise it installs the
// crash handler and meets the fault its argument names, or with "orderly" says
// "installed" and exits as the program does once its standard input ends.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <thread>

#include "base/crash_handler.h"

namespace {

void Append(const char* file, const char* text) {
  const int fd = open(file, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  if (write(fd, text, strlen(text)) < 0) {
  }
  close(fd);
}

void RequestClose() { Append("close.txt", "close\n"); }

[[gnu::noinline]] void Segfault() {
  // An address the compiler cannot see through, so the store stays a real fault.
  volatile std::uintptr_t nowhere = 16;
  *reinterpret_cast<volatile int*>(nowhere) = 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) {
    Append("restarts.txt", "restarted\n");
    return 0;
  }
  InstallCrashHandler();
  SetCrashCloseRequest(RequestClose);
  const char* mode = argv[1];
  if (strcmp(mode, "fault") == 0) {
    Segfault();
  } else if (strcmp(mode, "hook") == 0) {
    std::thread([] { SeTranslator(0, nullptr); }).join();
  } else if (strcmp(mode, "orderly") == 0) {
    if (write(STDOUT_FILENO, "installed\n", 10) != 10) return 1;
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    RemoveCrashMutex();
  } else if (strcmp(mode, "hook-then-fault") == 0) {
    std::thread([] { SeTranslator(0, nullptr); }).join();
    Segfault();
  }
  return 0;
}
