// Network namespaces for discovery tests: the test process leaves the host's
// namespace before any test runs, and a peer namespace runs a fake device in
// a child process. Nothing here may send from the host's namespace.
// Test thread only.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace cv::test {

// Moves the process into a namespace of its own with loopback up (as root, or
// through a user namespace otherwise). Call first in main, before any thread
// starts. Failure is remembered and makes OwnNetnsProblem() say why.
void EnterOwnNetworkNamespace();

// Empty when the process runs in a namespace of its own; otherwise why not
// (tests skip on it, so nothing is sent from the host's namespace).
std::string OwnNetnsProblem();

// Runs a shell command in the caller's namespace; true when it exits 0.
bool RunShell(const std::string& command);

// A child process in a fresh network namespace of its own.
class PeerNamespace {
 public:
  // body(report_fd, control_fd) runs in the child once Go() is called; it
  // writes its report to report_fd and returns when control_fd reads end of
  // file. Its result is the child's exit status.
  using Body = std::function<int(int report_fd, int control_fd)>;

  PeerNamespace() = default;
  ~PeerNamespace();
  PeerNamespace(const PeerNamespace&) = delete;
  PeerNamespace& operator=(const PeerNamespace&) = delete;

  // False (with why) when the child or its namespace could not be made.
  bool Start(Body body, std::string* why);
  pid_t pid() const { return pid_; }
  void Go();
  // One line of the report (without its line feed); empty at its end.
  std::string ReadLine();
  // Ends the body, reads the rest of the report and reaps the child.
  std::string Stop(int* exit_status = nullptr);

 private:
  pid_t pid_ = -1;
  int report_fd_ = -1;
  int control_fd_ = -1;
  std::string pending_;
};

}  // namespace cv::test
