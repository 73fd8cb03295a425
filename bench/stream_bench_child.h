// A child process of the stream benchmark (the node websocket peer) with its stdin
// and stdout on pipes, read and written a line at a time. Used by one thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

class Child {
 public:
  explicit Child(const std::vector<std::string>& argv);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool running() const { return pid_ > 0; }
  // The next line without its newline; empty when the child has gone.
  std::string ReadLine();
  // Reads lines until one starts with prefix; returns it (empty when the child has gone).
  std::string ReadLineStarting(const std::string& prefix);
  void WriteLine(const std::string& line);

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffered_;
};

}  // namespace bench
