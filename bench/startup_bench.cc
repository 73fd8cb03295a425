// Start-up time: from starting the process to the page's first command
// reaching the program's native side (the page logs "page loaded" through
// the program log as soon as it runs), beside a bare WebKitGTK program that
// loads the same page and reports its first script message. Both run in a
// network namespace of their own, in turn, after one warm-up run each. Run on
// a display of its own:
//   tests/support/run-under-xvfb build/bin/startup_bench [runs]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Contender {
  const char* name;
  std::vector<std::string> argv;
  std::string marker;  // on standard error once the first command has arrived
};

// A working folder with the program's configuration: the program log on, so
// that the page's log line is carried out.
std::string MakeRunFolder() {
  char pattern[] = "/tmp/cv-startup-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  std::ofstream(std::string(dir) + "/debugconfig.json") << R"({"NeedDebug": 0, "NeedLogFile": 1})";
  std::ofstream(std::string(dir) + "/ODMconfig.json") << R"({"ProductName": "Start-up Bench"})";
  return dir;
}

void EndGroup(pid_t group) {
  kill(-group, SIGKILL);
  waitpid(group, nullptr, 0);
  // The web processes are in the same group; let them go before the next run.
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (kill(-group, 0) == 0 && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Milliseconds from fork to the marker, or nothing when it did not come.
std::optional<double> TimeOne(const Contender& c) {
  const std::string dir = MakeRunFolder();
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int null = open("/dev/null", O_WRONLY);
    if (chdir(dir.c_str()) != 0 || null < 0 || dup2(null, 1) < 0 || dup2(out[1], 2) < 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : c.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return std::nullopt;
  }
  setpgid(pid, pid);
  std::string seen;
  std::optional<double> ms;
  const auto deadline = start + std::chrono::seconds(60);
  while (!ms && Clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
    if (seen.find(c.marker) != std::string::npos) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
  }
  EndGroup(pid);
  close(out[0]);
  std::filesystem::remove_all(dir);
  if (!ms) std::fprintf(stderr, "%s: no \"%s\" within 60 s; its output:\n%s\n", c.name, c.marker.c_str(), seen.c_str());
  return ms;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "startup_bench: no display (run it under tests/support/run-under-xvfb)\n");
    return 1;
  }
  const Contender program{"corvaneview", {IN_NETNS_PATH, CORVANEVIEW_PATH}, "page loaded"};
  const Contender bare{"bare WebKitGTK", {IN_NETNS_PATH, BARE_WEBKIT_PAGE_PATH, STAND_IN_PAGE_PATH},
                       "first script message"};
  for (const Contender* c : {&program, &bare}) {
    if (!TimeOne(*c)) return 1;  // warm-up: caches, the per-user folders
  }
  std::vector<double> ours, floor, ratios;
  for (int i = 0; i < runs; ++i) {
    const std::optional<double> a = TimeOne(program);
    const std::optional<double> b = TimeOne(bare);
    if (!a || !b) return 1;
    ours.push_back(*a);
    floor.push_back(*b);
    ratios.push_back(*a / *b);
    std::printf("run %d: corvaneview %.0f ms, bare WebKitGTK %.0f ms, ratio %.2f\n", i + 1, *a, *b, *a / *b);
  }
  const double ours_median = Median(ours);
  const double floor_median = Median(floor);
  std::printf("\nstart to the first page command, %d runs each (ms)\n", runs);
  std::printf("%-16s %8s %8s\n", "", "min", "median");
  std::printf("%-16s %8.0f %8.0f\n", "corvaneview", *std::min_element(ours.begin(), ours.end()), ours_median);
  std::printf("%-16s %8.0f %8.0f\n", "bare WebKitGTK", *std::min_element(floor.begin(), floor.end()), floor_median);
  const double ratio = ours_median / floor_median;
  std::printf("ratio of the medians %.2f, median of the paired ratios %.2f: goal under 1.3 %s\n", ratio,
              Median(ratios), ratio < 1.3 ? "met" : "not met");
  return 0;
}
