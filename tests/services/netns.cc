/*
 * Moves the test process into a network namespace of its own and runs a child in yet another one.
 * EnterOwnNetworkNamespace notes the host's namespace before leaving it, and OwnNetnsProblem
 * compares against that note later. A PeerNamespace talks to its child over two pipes: the report
 * pipe carries one ready byte and then the body's text, the control pipe carries one go byte and
 * then end of file as the request to finish. The calls go Start, Go, ReadLine as often as needed,
 * Stop.
 */
#include "tests/services/netns.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace cv::test {

namespace {

ino_t g_host_netns = 0;
// Holds text until every step of entering has succeeded, so a process that never tried is refused
// as well.
std::string g_enter_problem = "the namespace harness did not run";

// The inode number identifies the namespace; 0 means that it could not be read.
ino_t CurrentNetns() {
  struct stat st {};
  return stat("/proc/self/ns/net", &st) == 0 ? st.st_ino : 0;
}

bool WriteFile(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

// A new network namespace starts with its loopback interface down.
bool BringLoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  close(fd);
  return ok;
}

}  // namespace

void EnterOwnNetworkNamespace() {
  g_host_netns = CurrentNetns();
  if (g_host_netns == 0) {
    g_enter_problem = "cannot read /proc/self/ns/net";
    return;
  }
  if (geteuid() == 0) {
    if (unshare(CLONE_NEWNET) != 0) {
      g_enter_problem = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
      return;
    }
  } else {
    // Read before unshare: inside the new user namespace both ids read as the overflow id until
    // the maps are written.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      g_enter_problem = std::string("unshare(CLONE_NEWUSER|CLONE_NEWNET): ") + std::strerror(errno);
      return;
    }
    // Root inside the user namespace, so that ip may configure links.
    if (!WriteFile("/proc/self/setgroups", "deny") || !WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      g_enter_problem = "cannot map the user into the new user namespace";
      return;
    }
  }
  if (!BringLoopbackUp()) {
    g_enter_problem = "cannot bring loopback up in the new namespace";
    return;
  }
  g_enter_problem.clear();
}

std::string OwnNetnsProblem() {
  // A remembered failure wins; otherwise the namespace is looked up afresh on each call.
  if (!g_enter_problem.empty()) return g_enter_problem;
  const ino_t now = CurrentNetns();
  if (now == 0 || now == g_host_netns) return "refusing to send: this is the host's network namespace";
  return {};
}

bool RunShell(const std::string& command) {
  const std::string quiet = "(" + command + ") >/dev/null 2>&1";
  const int status = std::system(quiet.c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

PeerNamespace::~PeerNamespace() {
  if (pid_ > 0) Stop();
}

bool PeerNamespace::Start(Body body, std::string* why) {
  int report[2];
  int control[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  if (pipe2(control, O_CLOEXEC) != 0) {
    close(report[0]);
    close(report[1]);
    return false;
  }
  pid_ = fork();
  if (pid_ < 0) {
    *why = "fork failed";
    return false;
  }
  if (pid_ == 0) {
    // If the child kept its copy of the control pipe's write end, it would never see end of file
    // there.
    close(report[0]);
    close(control[1]);
    const char ready = unshare(CLONE_NEWNET) == 0 ? 'R' : 'E';
    if (write(report[1], &ready, 1) != 1 || ready != 'R') _exit(3);
    char go = 0;
    // End of file instead of a go byte means Stop came before Go: the body is skipped. _exit keeps
    // the child from running the exit handlers and flushing the stdio buffers it inherited from
    // the test process.
    if (read(control[0], &go, 1) != 1) _exit(0);
    _exit(body(report[1], control[0]));
  }
  close(report[1]);
  close(control[0]);
  report_fd_ = report[0];
  control_fd_ = control[1];
  char ready = 0;
  // Waits until the child has left the parent's namespace, so after a true result pid() names a
  // process that is already in its own.
  if (read(report_fd_, &ready, 1) != 1 || ready != 'R') {
    *why = "the peer could not make its network namespace";
    Stop();
    return false;
  }
  return true;
}

void PeerNamespace::Go() {
  const char go = 'G';
  if (write(control_fd_, &go, 1) != 1) return;
}

// With "a\nb" pending it returns "a" and keeps "b"; at end of file it hands out an unfinished last
// line.
std::string PeerNamespace::ReadLine() {
  for (;;) {
    const std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    char buffer[4096];
    const ssize_t n = read(report_fd_, buffer, sizeof buffer);
    if (n <= 0) {
      std::string rest;
      rest.swap(pending_);
      return rest;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

// The order matters: closing the control pipe tells the body to end, draining the report keeps the
// child from blocking on a full pipe, and only then can waitpid return. An exit status of -1
// stands for a child that did not exit normally.
std::string PeerNamespace::Stop(int* exit_status) {
  if (control_fd_ >= 0) close(control_fd_);
  control_fd_ = -1;
  std::string rest;
  rest.swap(pending_);
  char buffer[4096];
  for (ssize_t n; report_fd_ >= 0 && (n = read(report_fd_, buffer, sizeof buffer)) > 0;) {
    rest.append(buffer, static_cast<std::size_t>(n));
  }
  if (report_fd_ >= 0) close(report_fd_);
  report_fd_ = -1;
  int status = 0;
  if (pid_ > 0) waitpid(pid_, &status, 0);
  pid_ = -1;
  if (exit_status != nullptr) *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return rest;
}

}  // namespace cv::test
