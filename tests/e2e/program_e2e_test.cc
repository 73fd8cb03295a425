// The whole program under Xvfb, in a network namespace of its own: start-up
// in order, the window and the page on screen, and the close.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using cv::test::ReadFile;
using cv::test::TempDir;
using Clock = std::chrono::steady_clock;

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds deadline = std::chrono::seconds(60)) {
  const auto end = Clock::now() + deadline;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A running corvaneview in its own working directory and network namespace.
class Program {
 public:
  explicit Program(const TempDir& dir) : dir_(dir) {
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      setenv("HOME", dir.File("home").c_str(), 1);
      setenv("XDG_DATA_HOME", dir.File("data").c_str(), 1);
      execl(IN_NETNS_PATH, IN_NETNS_PATH, CORVANEVIEW_PATH, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Waits for the end; the exit status, or -1 past the deadline.
  int Wait(std::chrono::seconds deadline) {
    int status = 0;
    const bool done = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, deadline);
    if (!done) return -1;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  const TempDir& dir_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

class ProgramE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr) << "no display";
    // Windows come and go while the tree is read; a vanished one is no error.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    dir_.Write("debugconfig.json", R"({"NeedDebug": 0, "NeedLogFile": 1})");
    dir_.Write("ODMconfig.json", R"({"ProductName": "E2E Viewer"})");
  }
  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // The top-level window named `title`, or 0.
  Window FindWindow(const std::string& title) {
    Window root_return, parent;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count) == 0) return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      char* name = nullptr;
      if (XFetchName(display_, children[i], &name) != 0 && name != nullptr) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display_, children[i], &attributes);
        if (title == name && attributes.map_state == IsViewable) found = children[i];
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  unsigned long PixelAt(int x, int y) {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return ~0ul;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
  }

  // The one log file of the run (a second one would mean a restart).
  std::string LogFile() {
    std::string content;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("CMSDebug_log_", 0) != 0) continue;
      content = ReadFile(entry.path().string());
      ++files;
    }
    EXPECT_EQ(files, 1);
    if (files != 1) {
      for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        ADD_FAILURE() << entry.path() << ":\n" << ReadFile(entry.path().string());
      }
    }
    return content;
  }

  void Close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
  }

  TempDir dir_;
  Display* display_ = nullptr;
};

TEST_F(ProgramE2e, StartsWithThePageOnScreenAndClosesCleanly) {
  Program program(dir_);
  Window window = 0;
  ASSERT_TRUE(WaitUntil([&] { return (window = FindWindow("E2E Viewer")) != 0; })) << "no window titled by the product";
  // The stand-in page's background fills the area the grid leaves to it.
  ASSERT_TRUE(WaitUntil([&] { return PixelAt(640, 1000) == 0x1e2228; })) << std::hex << PixelAt(640, 1000);

  Close(window);
  EXPECT_EQ(program.Wait(std::chrono::seconds(60)), 0);
  const std::string log = LogFile();  // buffered until the close, whole after it
  const std::size_t folder = log.find("@@ GetModuleFileName");
  const std::size_t browser = log.find("@@ CefBrowserHost::CreateBrowser");
  const std::size_t end = log.find("@@ OnInitDialog end");
  const std::size_t close = log.find("=================> WM_CLOSE");
  EXPECT_LT(folder, browser);
  EXPECT_LT(browser, end);
  EXPECT_LT(end, close);
  EXPECT_NE(close, std::string::npos);
  // The per-user folder and its log folders exist.
  EXPECT_TRUE(std::filesystem::is_directory(dir_.File("data/E2E Viewer/log/debug")));
}

}  // namespace
