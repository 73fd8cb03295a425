// The video windows on a real X server (Xvfb): native window ids, pictures
// from another thread read back from the screen, clicks and the wheel from
// XTest.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/main_loop.h"
#include "video/tolmar_video_ctrl.h"

// Last: Xlib's macros (None, Status, ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace cv {
namespace {

using test::PumpUntil;

// The two recorders below are plain functions without a fixture to write to, so the events go into
// a global; SetUp empties it because it outlives each test.
std::vector<std::string> g_events;
void RecordClick(int index, VideoCtrlHost*) { g_events.push_back("click " + std::to_string(index)); }
void RecordDblClick(int index, VideoCtrlHost*) { g_events.push_back("dblclick " + std::to_string(index)); }

constexpr int kCellW = 200, kCellH = 150;

// Four video windows in a 2 x 2 grid inside a top-level window.
class VideoWidgetGui : public ::testing::Test {
 protected:
  // A failed assertion here ends the test with some members still null, which TearDown allows for.
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    g_events.clear();
    // The pixbuf has no alpha channel, so of the 0xRRGGBBAA fill value only 0x0000FF, pure blue,
    // is kept.
    logo = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 4);
    gdk_pixbuf_fill(logo, 0x0000FF00);  // blue
    host.logo = logo;
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    gtk_window_set_default_size(GTK_WINDOW(window), 2 * kCellW, 2 * kCellH);
    GtkWidget* fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window), fixed);
    for (int i = 0; i < 4; ++i) {
      ctrls[i] = std::make_unique<CTolmarVideoCtrl>(i, &host);
      GtkWidget* w = ctrls[i]->Create();
      gtk_widget_set_size_request(w, kCellW, kCellH);
      // Window i stands in column i % 2 and row i / 2, so window 3 starts at (200, 150).
      gtk_fixed_put(GTK_FIXED(fixed), w, (i % 2) * kCellW, (i / 2) * kCellH);
      gtk_widget_show(w);
    }
    gtk_widget_show_all(window);
    display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    // The server maps windows some time after the request, and XGetImage fails on a window that is
    // not viewable, so no test starts before all four are.
    ASSERT_TRUE(PumpUntil([&] {
      for (auto& c : ctrls)
        if (c->NativeWindowId() == 0 || !Viewable(c->NativeWindowId())) return false;
      return true;
    }));
  }

  void TearDown() override {
    // The controls go first, while the window, the host and the logo they were given still exist.
    for (auto& c : ctrls) c.reset();
    if (window != nullptr) gtk_widget_destroy(window);
    if (logo != nullptr) g_object_unref(logo);
  }

  bool Viewable(Window id) {
    XWindowAttributes a;
    return XGetWindowAttributes(display, id, &a) != 0 && a.map_state == IsViewable;
  }

  // 0xRRGGBB of a pixel of a video window, read from the X server.
  unsigned long PixelOf(int index, int x, int y) {
    gdk_display_flush(gdk_display_get_default());
    XImage* image = XGetImage(display, ctrls[index]->NativeWindowId(), x, y, 1, 1, AllPlanes, ZPixmap);
    // The low bytes AD, BE and EF are far from every colour the tests wait for, so a failed read
    // never counts as a match.
    if (image == nullptr) return 0xDEADBEEF;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
  }

  // Reads the pixel again until each channel is within 8 of the wanted one, since painting is
  // asynchronous and the YUV conversion rounds: 0xFE0000 passes for 0xFF0000.
  bool PixelBecomes(int index, int x, int y, unsigned long want) {
    return PumpUntil([&] {
      const unsigned long got = PixelOf(index, x, y);
      auto near = [](unsigned long a, unsigned long b, int shift) {
        return std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) <= 8;
      };
      return near(got, want, 16) && near(got, want, 8) && near(got, want, 0);
    });
  }

  // Screen position of a point of a video window.
  void MoveTo(int index, int x, int y) {
    Window child;
    int sx = 0, sy = 0;
    // XTest takes positions on the screen, not in a window; -1 stands for the screen the pointer
    // is on.
    XTranslateCoordinates(display, ctrls[index]->NativeWindowId(), DefaultRootWindow(display), x, y, &sx, &sy,
                          &child);
    XTestFakeMotionEvent(display, -1, sx, sy, CurrentTime);
  }
  void Button(unsigned button, bool down) { XTestFakeButtonEvent(display, button, down, CurrentTime); }
  // The fake events wait in Xlib's buffer until the flush, which also sends a motion queued by
  // MoveTo. Buttons 4 and 5 are the wheel.
  void Click(unsigned button = 1) {
    Button(button, true);
    Button(button, false);
    XFlush(display);
  }

  VideoCtrlHost host{nullptr, nullptr, RecordClick, RecordDblClick, {}};
  GdkPixbuf* logo = nullptr;
  GtkWidget* window = nullptr;
  Display* display = nullptr;
  std::array<std::unique_ptr<CTolmarVideoCtrl>, 4> ctrls;
};

// A solid I420 picture.
std::vector<std::uint8_t> Solid(int w, int h, std::uint8_t y, std::uint8_t u, std::uint8_t v) {
  // Needs even sides. For 320 x 240, Y fills bytes 0 to 76799, U runs up to 95999 and V up to
  // 115199.
  std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h * 3 / 2, y);
  std::fill(p.begin() + w * h, p.begin() + w * h * 5 / 4, u);
  std::fill(p.begin() + w * h * 5 / 4, p.end(), v);
  return p;
}

TEST_F(VideoWidgetGui, EachWindowHasItsOwnNativeWindow) {
  std::vector<unsigned long> ids;
  for (auto& c : ctrls) ids.push_back(c->NativeWindowId());
  // std::unique only finds equal neighbours, so the ids are sorted first.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  XWindowAttributes a;
  ASSERT_NE(XGetWindowAttributes(display, ctrls[3]->NativeWindowId(), &a), 0);
  EXPECT_EQ(a.width, kCellW);
  EXPECT_EQ(a.height, kCellH);
}

TEST_F(VideoWidgetGui, IdleWindowsShowTheLogoInsideTheFrame) {
  EXPECT_TRUE(PixelBecomes(1, 100, 75, 0x0000FF));
  // x = 0 is the left edge, where the frame is drawn: grey at first, red once selected.
  EXPECT_TRUE(PixelBecomes(1, 0, 75, 0x808080));
  ctrls[1]->SetSelected(1);
  EXPECT_TRUE(PixelBecomes(1, 0, 75, 0xFF0000));
  const std::vector<std::uint8_t> red = Solid(320, 240, 81, 90, 240);
  EXPECT_EQ(ctrls[1]->DisplayVideo(red.data(), 320, 240, 0), 0) << "idle: only the logo is painted";
}

TEST_F(VideoWidgetGui, APictureFromAnotherThreadAppearsInItsWindowOnly) {
  ctrls[2]->ShowLoading();
  const std::vector<std::uint8_t> red = Solid(320, 240, 81, 90, 240);
  // Differs from the expected 0, so a call that never stored its result would show.
  int result = -2;
  std::thread frames([&] { result = ctrls[2]->DisplayVideo(red.data(), 320, 240, 0); });
  // After the join, result can be read without a race.
  frames.join();
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(PixelBecomes(2, 100, 75, 0xFF0000));
  EXPECT_TRUE(PixelBecomes(2, 0, 75, 0x808080)) << "the frame stays around the picture";
  EXPECT_TRUE(PixelBecomes(3, 100, 75, 0x0000FF)) << "the next window stays idle";

  ctrls[2]->ClearVideo();
  EXPECT_TRUE(PixelBecomes(2, 100, 75, 0x0000FF));
}

TEST_F(VideoWidgetGui, ClicksAndDoubleClicksFromTheMouseReachTheHost) {
  MoveTo(0, 50, 50);
  Click();
  ASSERT_TRUE(PumpUntil([] { return g_events.size() == 1; }));
  // Far from the first press: a click, then the double-click.
  MoveTo(3, 100, 100);
  Click();
  Click();
  ASSERT_TRUE(PumpUntil([] { return g_events.size() == 3; }));
  // Goes on pumping for 300 ms so that a surplus event would turn up in the comparison below;
  // running out of time is the good case here.
  PumpUntil([] { return g_events.size() > 3; }, std::chrono::milliseconds(300));
  EXPECT_EQ(g_events, (std::vector<std::string>{"click 0", "click 3", "dblclick 3"}));
}

TEST_F(VideoWidgetGui, TheWheelZoomsAboutTheCursor) {
  MoveTo(1, 100, 50);
  Click(4);
  ASSERT_TRUE(PumpUntil([&] { return ctrls[1]->renderer().GetZoomState().zoom > 1.1f; }));
  // One notch zooms by 1.2 and keeps the point under the cursor in place: 100 * 1.2 - 20 = 100,
  // hence the pan of -20.
  EXPECT_FLOAT_EQ(ctrls[1]->renderer().GetZoomState().zoom, 1.2f);
  EXPECT_NEAR(ctrls[1]->renderer().GetZoomState().pan_x, -20, 1e-3);
  Click(5);
  ASSERT_TRUE(PumpUntil([&] { return ctrls[1]->renderer().GetZoomState().zoom < 1.1f; }));
}

}  // namespace
}  // namespace cv
