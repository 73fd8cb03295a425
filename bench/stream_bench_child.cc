/*
 * Starts a program with its standard input and output on pipes and exchanges whole lines with it.
 * The constructor makes the pipes and forks; when either fails the descriptors stay or go back to
 * -1, and reads then return empty. Bytes read past a newline are kept between calls, so one read
 * may serve several ReadLine calls.
 */
#include "bench/stream_bench_child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace bench {

Child::Child(const std::vector<std::string>& argv) {
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0) return;
  if (pipe(from_child) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    close(to_child[0]);
    close(to_child[1]);
    close(from_child[0]);
    close(from_child[1]);
    execvp(args[0], args.data());
    std::perror("exec");
    // _exit skips the parent's copied exit handlers and buffers. The parent notices a failed exec
    // only as end of output.
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  in_ = to_child[1];
  out_ = from_child[0];
  if (pid_ < 0) {
    close(in_);
    close(out_);
    in_ = out_ = -1;
  }
}

Child::~Child() {
  // Both pipes are closed before the signal, and waitpid then reaps the child so that no zombie
  // remains.
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string Child::ReadLine() {
  for (;;) {
    size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      // With "port 80\nop" buffered, this returns "port 80" and leaves "op" for the next call.
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    char chunk[4096];
    ssize_t n = out_ >= 0 ? read(out_, chunk, sizeof chunk) : 0;
    if (n <= 0) return "";
    buffered_.append(chunk, static_cast<size_t>(n));
  }
}

std::string Child::ReadLineStarting(const std::string& prefix) {
  for (;;) {
    std::string line = ReadLine();
    if (line.empty() || line.compare(0, prefix.size(), prefix) == 0) return line;
    std::fprintf(stderr, "ws peer: %s\n", line.c_str());
  }
}

void Child::WriteLine(const std::string& line) {
  std::string text = line + "\n";
  if (in_ >= 0 && write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    std::fprintf(stderr, "ws peer: cannot write \"%s\"\n", line.c_str());
}

}  // namespace bench
