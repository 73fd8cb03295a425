// The whole program under Xvfb, in a network namespace of its own: start-up
// in order, the window and the page on screen, the close, and the page's own
// buttons (clicked with XTest) showing a camera's live picture beside the page
// and laying the video windows out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/grid_model.h"
#include "sdk/sim/test_picture.h"
#include "tests/support/poll.h"
#include "tests/support/temp_dir.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

using cv::test::PollUntil;
using cv::test::ReadFile;
using cv::test::TempDir;

// How a program is started: which file, with what preloaded (not into the
// namespace's set-up), and which folder it may not see.
struct Launch {
  std::string program = CORVANEVIEW_PATH;
  std::string preload;
  std::string hidden;  // covered by an empty folder in a mount namespace of the program's own
};

// A running corvaneview in its own working directory and network namespace.
class Program {
 public:
  explicit Program(const TempDir& dir, const Launch& launch = {}) : dir_(dir) {
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      // What the program prints, for the tests to wait on and for failures.
      const int out = open(dir.File("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(dir.File("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
      setenv("HOME", dir.File("home").c_str(), 1);
      setenv("XDG_DATA_HOME", dir.File("data").c_str(), 1);
      if (!launch.hidden.empty() &&
          (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
           mount("tmpfs", launch.hidden.c_str(), "tmpfs", MS_RDONLY, nullptr) != 0)) {
        _exit(125);
      }
      const char* program = launch.program.c_str();
      if (!launch.preload.empty()) {
        const std::string variable = "LD_PRELOAD=" + launch.preload;
        execl(IN_NETNS_PATH, IN_NETNS_PATH, "env", variable.c_str(), program, static_cast<char*>(nullptr));
      }
      execl(IN_NETNS_PATH, IN_NETNS_PATH, program, static_cast<char*>(nullptr));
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
    const bool done = PollUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, deadline);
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

  // Waits until the program's standard error holds `text`.
  bool WaitForStderr(const std::string& text) {
    return PollUntil([&] { return ReadFile(dir_.File("stderr.txt")).find(text) != std::string::npos; });
  }

  unsigned long PixelAt(int x, int y) {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return ~0ul;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
  }

  // The log files of the runs in the folder, oldest first.
  std::vector<std::string> LogFiles() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("CMSDebug_log_", 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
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

  // The process that owns a window (_NET_WM_PID), or 0.
  pid_t WindowPid(Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    pid_t pid = 0;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                           &type, &format, &count, &after, &data) == Success &&
        data != nullptr && count == 1 && format == 32) {
      pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data != nullptr) XFree(data);
    return pid;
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

struct Rect {
  int x, y, width, height;
  bool operator==(const Rect&) const = default;
};

std::string Describe(const std::vector<Rect>& rects) {
  std::ostringstream out;
  for (const Rect& r : rects) out << "(" << r.x << "," << r.y << " " << r.width << "x" << r.height << ") ";
  return out.str();
}

// The stand-in page's grid panel: buttons 224 px wide and 28 px high every
// 32 px, 8 px from the top and right edges of the page; the live view first,
// then one per split mode.
constexpr int kPanelRight = 8;
constexpr int kPanelTop = 8;
constexpr int kButtonWidth = 224;
constexpr int kButtonPitch = 32;
constexpr int kButtonHeight = 28;
constexpr unsigned long kButtonColour = 0x3b6ea5;
constexpr unsigned long kPageBackground = 0x1e2228;
// A place of the corner where the page's two bands meet, which the page leaves
// empty: kBottomBandProbe above the bottom, below the middle of the panel.
constexpr int kBottomBandProbe = 45;

// The program's main window and its grid panel, driven as a user would.
class PageDrivenE2e : public ProgramE2e {
 protected:
  // Starts the program and waits until its page can be clicked.
  void Start() {
    program_ = std::make_unique<Program>(dir_);
    ASSERT_TRUE(PollUntil([&] { return (window_ = FindWindow("E2E Viewer")) != 0; })) << "no window";
    ASSERT_TRUE(WaitForStderr("page loaded")) << ReadFile(dir_.File("stderr.txt"));
    Window child;
    ASSERT_TRUE(XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &origin_x_, &origin_y_,
                                      &child));
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(display_, window_, &attributes));
    width_ = attributes.width;
    height_ = attributes.height;
    ASSERT_TRUE(PollUntil([&] { return PixelAt(ButtonLeft() + 2, ButtonTop(0) + 2) == kButtonColour; }))
        << "the grid panel is not on screen: " << std::hex << PixelAt(ButtonLeft() + 2, ButtonTop(0) + 2);
    // Every video window is hidden until the page shows them: what is on
    // screen now belongs to the toolkit.
    not_video_ = ViewableChildren();
  }

  std::vector<Window> ViewableChildren() {
    Window root, parent;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> viewable;
    if (XQueryTree(display_, window_, &root, &parent, &children, &count) == 0) return viewable;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display_, children[i], &attributes) != 0 && attributes.map_state == IsViewable) {
        viewable.push_back(children[i]);
      }
    }
    if (children != nullptr) XFree(children);
    std::sort(viewable.begin(), viewable.end());
    return viewable;
  }

  // Root coordinates of the panel's buttons (0: live view, 1 + s: split s).
  int ButtonLeft() const { return origin_x_ + width_ - kPanelRight - kButtonWidth; }
  int ButtonTop(int button) const { return origin_y_ + kPanelTop + button * kButtonPitch; }

  void ClickButton(int button) {
    XTestFakeMotionEvent(display_, -1, ButtonLeft() + kButtonWidth / 2, ButtonTop(button) + kButtonHeight / 2,
                         CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
  }

  // The viewable child windows of the main window (the video windows), in
  // the order they were made, which is their index order: where they are in
  // the window, checked against where the server puts them on the screen.
  std::vector<Rect> ShownVideoWindows() {
    std::vector<Rect> shown;
    for (Window id : ViewableChildren()) {
      if (std::find(not_video_.begin(), not_video_.end(), id) != not_video_.end()) continue;
      Window at_root, child;
      int x = 0, y = 0;
      unsigned width = 0, height = 0, border = 0, depth = 0;
      if (XGetGeometry(display_, id, &at_root, &x, &y, &width, &height, &border, &depth) == 0) continue;
      int screen_x = 0, screen_y = 0;
      XTranslateCoordinates(display_, id, DefaultRootWindow(display_), 0, 0, &screen_x, &screen_y, &child);
      if (screen_x != origin_x_ + x || screen_y != origin_y_ + y) {
        shown.push_back({-1, -1, -1, -1});  // the server disagrees with the window's own geometry
        continue;
      }
      shown.push_back({x, y, static_cast<int>(width), static_cast<int>(height)});
    }
    return shown;
  }

  // What the grid model places for split `split` in this window.
  std::vector<Rect> ModelCells(int split) const {
    cv::GridModel model;
    model.SetClientSize(width_, height_);
    model.SetVideoVisible(1);
    model.SetSplitMode(split);
    std::vector<Rect> cells;
    for (const cv::GridCell& cell : model.cells()) {
      if (cell.visible) cells.push_back({cell.x, cell.y, cell.width, cell.height});
    }
    return cells;
  }

  void CloseAndExpectCleanExit() {
    Close(window_);
    EXPECT_EQ(program_->Wait(std::chrono::seconds(60)), 0);
  }

  std::unique_ptr<Program> program_;
  Window window_ = 0;
  std::vector<Window> not_video_;
  int origin_x_ = 0, origin_y_ = 0, width_ = 0, height_ = 0;
};

// An image of the main window as it is on the screen.
class Screenshot {
 public:
  Screenshot(Display* display, int x, int y, int width, int height)
      : image_(XGetImage(display, DefaultRootWindow(display), x, y, width, height, AllPlanes, ZPixmap)) {}
  ~Screenshot() {
    if (image_ != nullptr) XDestroyImage(image_);
  }
  Screenshot(const Screenshot&) = delete;
  Screenshot& operator=(const Screenshot&) = delete;
  bool ok() const { return image_ != nullptr; }
  unsigned long At(int x, int y) const { return XGetPixel(image_, x, y) & 0xFFFFFF; }

 private:
  XImage* image_;
};

// The stand-in library's pictures: a moving grey pattern in one colour per
// connection (constant chroma). Its RGB differences follow from that chroma
// whatever the brightness (BT.601, as the picture is converted for display).
struct PictureColour {
  double red_minus_green;
  double red_minus_blue;
};

PictureColour ColourOfConnection(std::uint32_t conn) {
  std::vector<std::uint8_t> picture;
  kevo_sim::RenderTestPicture(conn, 0, 2, 2, picture);
  const double u = picture[4] - 128.0;
  const double v = picture[5] - 128.0;
  return {1.596 * v + 0.391 * u + 0.813 * v, 1.596 * v - 2.018 * u};
}

// Share of the samples of `area` that show the connection's picture colour;
// samples near black or white (clipped by the conversion) do not count.
double ShareOfPictureColour(const Screenshot& shot, const Rect& area, const PictureColour& colour, int* counted) {
  int matching = 0;
  *counted = 0;
  for (int y = area.y; y < area.y + area.height; y += 5) {
    for (int x = area.x; x < area.x + area.width; x += 5) {
      const unsigned long p = shot.At(x, y);
      const int r = static_cast<int>(p >> 16 & 0xFF), g = static_cast<int>(p >> 8 & 0xFF), b = static_cast<int>(p & 0xFF);
      if (std::max({r, g, b}) > 248 || std::min({r, g, b}) < 8) continue;
      ++*counted;
      if (std::abs(r - g - colour.red_minus_green) <= 12 && std::abs(r - b - colour.red_minus_blue) <= 12) ++matching;
    }
  }
  return *counted > 0 ? static_cast<double>(matching) / *counted : 0.0;
}

TEST_F(PageDrivenE2e, LiveViewShowsTheCamerasPictureBesideThePage) {
  Start();
  ClickButton(0);
  // Window 0 of the 2 x 2 grid, inside its frame.
  const Rect cell = ModelCells(1)[0];
  const Rect inner{cell.x + 8, cell.y + 8, cell.width - 16, cell.height - 16};
  const PictureColour colour = ColourOfConnection(1);  // the first camera's connector
  const int page_x = width_ - kPanelRight - kButtonWidth / 2, page_y = height_ - kBottomBandProbe;
  std::string last;
  std::vector<unsigned long> first_samples;
  const auto picture_and_page = [&] {
    Screenshot shot(display_, origin_x_, origin_y_, width_, height_);
    if (!shot.ok()) return false;
    int counted = 0;
    const double share = ShareOfPictureColour(shot, inner, colour, &counted);
    const unsigned long button = shot.At(width_ - kPanelRight - kButtonWidth + 2, kPanelTop + 2);
    const unsigned long page = shot.At(page_x, page_y);
    std::ostringstream out;
    out << "picture share " << share << " of " << counted << " samples, button " << std::hex << button << ", page "
        << page;
    last = out.str();
    // Most of the window shows the picture while the page is on screen too.
    const bool both = share > 0.9 && counted > inner.width * inner.height / 25 / 2 && button == kButtonColour &&
                      page == kPageBackground;
    if (both) {
      for (int i = 0; i < 16; ++i) first_samples.push_back(shot.At(inner.x + i * 13, inner.y + inner.height / 2));
    }
    return both;
  };
  ASSERT_TRUE(PollUntil(picture_and_page)) << last;
  // The picture is live: it moves.
  EXPECT_TRUE(PollUntil([&] {
    Screenshot shot(display_, origin_x_, origin_y_, width_, height_);
    if (!shot.ok()) return false;
    for (int i = 0; i < 16; ++i) {
      if (shot.At(inner.x + i * 13, inner.y + inner.height / 2) != first_samples[static_cast<std::size_t>(i)]) return true;
    }
    return false;
  })) << "the picture does not move";
  // The other three windows of the grid stay without a picture.
  {
    Screenshot shot(display_, origin_x_, origin_y_, width_, height_);
    ASSERT_TRUE(shot.ok());
    const Rect other = ModelCells(1)[3];
    int counted = 0;
    EXPECT_LT(ShareOfPictureColour(shot, {other.x + 8, other.y + 8, other.width - 16, other.height - 16}, colour,
                                   &counted),
              0.5);
  }
  CloseAndExpectCleanExit();
}

TEST_F(PageDrivenE2e, SplitButtonsOfThePageLayTheVideoWindowsOut) {
  Start();
  EXPECT_LE(not_video_.size(), 1u);
  ClickButton(0);  // shows the windows in the grid of 2 x 2
  std::vector<Rect> shown;
  EXPECT_TRUE(PollUntil([&] { return (shown = ShownVideoWindows()) == ModelCells(1); }))
      << Describe(shown) << "\nwanted " << Describe(ModelCells(1));
  const PictureColour colour = ColourOfConnection(1);
  for (int split : {7, 0, 2, 5, 3, 6, 4, 1}) {
    ClickButton(1 + split);
    EXPECT_TRUE(PollUntil([&] { return (shown = ShownVideoWindows()) == ModelCells(split); }))
        << "split " << split << ": " << Describe(shown) << "\nwanted " << Describe(ModelCells(split));
    // The camera's picture follows window 0 into its new cell, on the screen.
    const Rect cell = ModelCells(split)[0];
    double share = 0;
    EXPECT_TRUE(PollUntil([&] {
      Screenshot shot(display_, origin_x_, origin_y_, width_, height_);
      int counted = 0;
      share = shot.ok() ? ShareOfPictureColour(shot, {cell.x + 8, cell.y + 8, cell.width - 16, cell.height - 16},
                                               colour, &counted)
                        : 0.0;
      return share > 0.9;
    })) << "split " << split << ": picture share " << share;
  }
  CloseAndExpectCleanExit();
}

TEST_F(ProgramE2e, StartsWithThePageOnScreenAndClosesCleanly) {
  Program program(dir_);
  Window window = 0;
  ASSERT_TRUE(PollUntil([&] { return (window = FindWindow("E2E Viewer")) != 0; })) << "no window titled by the product";
  // The stand-in page's background fills the area the grid leaves to it (the
  // window fills the screen).
  const int page_x = DisplayWidth(display_, DefaultScreen(display_)) - kPanelRight - kButtonWidth / 2;
  const int page_y = DisplayHeight(display_, DefaultScreen(display_)) - kBottomBandProbe;
  ASSERT_TRUE(PollUntil([&] { return PixelAt(page_x, page_y) == kPageBackground; }))
      << std::hex << PixelAt(page_x, page_y);

  Close(window);
  EXPECT_EQ(program.Wait(std::chrono::seconds(60)), 0);
  const std::string log = LogFile();
  // The virtual screen of the GUI tests: 1280 x 1024 at scale 1.
  const std::size_t scale = log.find(
      "@@ GetLayout Scale horzScale:1.000000 vertScale:1.000000 cxPhysical:1280 cxLogical:1280 cyPhysical:1024 "
      "cyLogical:1024\n");
  EXPECT_LT(scale, log.find("@@ window Logical(1280 x 1024) Physical(1280 x 1024)\n")) << log;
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

// A real memory fault on the main thread, injected once the page has loaded:
// the program starts one new instance of itself in the same folder, and the
// log of the failing run keeps every line written before the fault.
TEST_F(ProgramE2e, AFaultRestartsTheProgramAndItsLogKeepsTheLinesBeforeIt) {
  // The restarted instance is the failing one's child; it comes back to us when that one dies.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  Launch launch;
  launch.preload = MAIN_THREAD_FAULT_PATH;
#ifdef CV_ASAN_RUNTIME
  launch.preload = std::string(CV_ASAN_RUNTIME) + ":" + launch.preload;  // the sanitizer's runtime comes first
#endif
  Program program(dir_, launch);
  ASSERT_TRUE(PollUntil([&] { return FindWindow("E2E Viewer") != 0; })) << "no window";
  ASSERT_TRUE(WaitForStderr("page loaded")) << ReadFile(dir_.File("stderr.txt"));
  std::vector<std::string> logs = LogFiles();
  ASSERT_EQ(logs.size(), 1u);
  // The restarted instance names its log after its own start second.
  const long started = std::stol(logs[0].substr(std::strlen("CMSDebug_log_")));
  ASSERT_TRUE(PollUntil([&] { return std::time(nullptr) > started; }));

  dir_.Write("fault-now", "");
  EXPECT_EQ(program.Wait(std::chrono::seconds(60)), 128 + SIGSEGV);
  const std::string before = ReadFile(dir_.File(logs[0]));
  for (const char* line : {"@@ OnInitDialog end", "page loaded"})
    EXPECT_NE(before.find(line), std::string::npos) << line << " is not in the failing run's log:\n" << before;

  // The new instance runs the page in the same folder; closed, it ends cleanly.
  ASSERT_TRUE(PollUntil([&] {
    logs = LogFiles();
    return logs.size() == 2 && ReadFile(dir_.File(logs[1])).find("page loaded") != std::string::npos;
  })) << "no restarted instance";
  Window window = 0;
  ASSERT_TRUE(PollUntil([&] { return (window = FindWindow("E2E Viewer")) != 0; }));
  const pid_t restarted = WindowPid(window);
  ASSERT_GT(restarted, 0);
  Close(window);
  int status = 0;
  ASSERT_TRUE(PollUntil([&] { return waitpid(restarted, &status, WNOHANG) == restarted; }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The failing run's web processes came back to us too.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  EXPECT_EQ(ReadFile(dir_.File(logs[0])), before) << "the failing run's log stays as it was";
  EXPECT_FALSE(std::filesystem::exists(dir_.File("Except.txt")));
}

// The program finds its libraries, its page and its files beside itself: a
// copy of its folder runs with the build folder out of sight.
TEST_F(ProgramE2e, ACopyOfTheProgramFolderRunsWithoutTheBuildFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "hiding the build folder needs root";
  const std::filesystem::path bin = std::filesystem::path(CORVANEVIEW_PATH).parent_path();
  TempDir copy;
  std::filesystem::copy(bin, copy.File("bin"),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::create_hard_links);
  Launch launch;
  launch.program = copy.File("bin/corvaneview");
  launch.hidden = bin.parent_path().string();
  Program program(dir_, launch);
  Window window = 0;
  ASSERT_TRUE(PollUntil([&] { return (window = FindWindow("E2E Viewer")) != 0; }))
      << ReadFile(dir_.File("stderr.txt"));
  ASSERT_TRUE(WaitForStderr("page loaded")) << ReadFile(dir_.File("stderr.txt"));
  Close(window);
  EXPECT_EQ(program.Wait(std::chrono::seconds(60)), 0);
}

// A copy of the program in a folder of its own, beside it the test's page in
// place of the stand-in page: the page sends `commands` (a JSON array) as
// soon as it is loaded.
std::string ProgramWithPage(const TempDir& dir, const std::string& commands) {
  namespace fs = std::filesystem;
  const fs::path built = fs::path(CORVANEVIEW_PATH).parent_path();
  const fs::path folder = fs::path(dir.path()) / "program";
  fs::create_directories(folder / "web" / "src");
  std::error_code error;
  // A hard link where it can be: the program finds its folder from its own path.
  fs::create_hard_link(CORVANEVIEW_PATH, folder / "corvaneview", error);
  if (error) fs::copy_file(CORVANEVIEW_PATH, folder / "corvaneview");
  // Everything else that lies beside the program: libraries, pictures, the page extension.
  for (const auto& beside : fs::directory_iterator(built)) {
    const fs::path name = beside.path().filename();
    if (name != "corvaneview" && name != "web") fs::create_symlink(beside.path(), folder / name);
  }
  dir.Write("program/web/src/index.html",
            "<!DOCTYPE html><html><body><script>\n"
            "(" + commands + ").forEach(function (c) { videoplugin.postMessage(c); });\n"
            "</script></body></html>\n");
  return (folder / "corvaneview").string();
}

// About four seconds of work for the register, longer under sanitizers.
constexpr const char* kSlowQuery =
    R"({"command":"excuteSelectSql","requestCode":"slow",)"
    R"("sqlstr":"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 30000000) SELECT count(*) FROM c"})";
constexpr const char* kPageLoaded = R"({"command":"WriteJSLog","str":"page loaded"})";

class CloseE2e : public ProgramE2e {
 protected:
  // Runs the program with a page sending `commands`; returns its window.
  Window Start(const std::string& commands) {
    Launch launch;
    launch.program = ProgramWithPage(dir_, commands);
    program_ = std::make_unique<Program>(dir_, launch);
    Window window = 0;
    EXPECT_TRUE(PollUntil([&] { return (window = FindWindow("E2E Viewer")) != 0; })) << "no window";
    EXPECT_TRUE(WaitForStderr("page loaded")) << Stderr();
    return window;
  }

  std::string Stderr() { return ReadFile(dir_.File("stderr.txt")); }

  // Closes `window` and expects the program to end by itself, with the
  // window's three log lines in their order. The deadline only catches a hang.
  void CloseAndExpectExit(Window window) {
    Close(window);
    EXPECT_EQ(program_->Wait(std::chrono::seconds(30)), 0) << Stderr();
    const std::string err = Stderr();
    const std::size_t close = err.find("=================> WM_CLOSE");
    const std::size_t destroy = err.find("=================> WM_DESTROY");
    const std::size_t quit = err.find("=================> WM_QUIT");
    EXPECT_NE(close, std::string::npos);
    EXPECT_LT(close, destroy);
    EXPECT_LT(destroy, quit);
    EXPECT_NE(quit, std::string::npos);
  }

  // A viewable top-level window whose UTF-8 title (_NET_WM_NAME) is `title`.
  bool HasWindowTitled(const std::string& title) {
    const Atom name_atom = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Window root_return, parent;
    Window* children = nullptr;
    unsigned count = 0;
    bool found = false;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count) == 0) return false;
    for (unsigned i = 0; i < count && !found; ++i) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display_, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
      Atom type;
      int format;
      unsigned long items, after;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, children[i], name_atom, 0, 1024, False, utf8, &type, &format, &items, &after,
                             &data) == Success &&
          data != nullptr) {
        found = title == reinterpret_cast<const char*>(data);
        XFree(data);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  std::unique_ptr<Program> program_;
};

TEST_F(CloseE2e, ClosesDuringASlowQueryWithAFolderOpenerQueued) {
  const Window window =
      Start(std::string("[") + kPageLoaded + "," + kSlowQuery + R"(,{"command":"opendir","path":")" + dir_.path() +
            R"("}])");
  ASSERT_TRUE(WaitForStderr("ExcuteSelectSql: ")) << Stderr();  // the query runs
  CloseAndExpectExit(window);
}

TEST_F(CloseE2e, ClosesWithAThousandCommandsQueued) {
  std::string commands = std::string("[") + kPageLoaded;
  for (int i = 0; i < 1001; ++i) commands += std::string(",") + kSlowQuery;
  const Window window = Start(commands + "]");
  ASSERT_TRUE(WaitForStderr("ExcuteSelectSql: ")) << Stderr();
  CloseAndExpectExit(window);
}

TEST_F(CloseE2e, ClosesWithAWaitedDialogOpen) {
  const struct {
    const char* command;
    const char* title;
  } cases[] = {
      {R"({"command":"MsgTips","title":"Q2xvc2UgdGVzdA==","Msg":"T0s/","mode":1})", "Close test"},
      {R"({"command":"selectpath"})", "从下面选文件夹目录:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const Window window = Start(std::string("[") + kPageLoaded + "," + c.command + "]");
    ASSERT_TRUE(PollUntil([&] { return HasWindowTitled(c.title); })) << "no dialog";
    CloseAndExpectExit(window);
    program_.reset();
    std::filesystem::remove_all(dir_.File("program"));
    std::filesystem::remove(dir_.File("stderr.txt"));
  }
}

}  // namespace
