// The loading box's window on a real X server: it opens with "OnLoadingBox",
// animates the frames beside the program, and closes by its timeout, by the
// user's Cancel where the page allows it, or by the page's request.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client/loading_dialog.h"
#include "tests/support/main_loop.h"
#include "tests/support/temp_dir.h"

// Last: Xlib's macros would break the headers above.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace {

using cv::DlgCmsLoading;
using cv::test::PumpUntil;
using Strings = std::vector<std::string>;

const std::string kOpened = R"({"cmd":"OnLoadingBox","result":"success"})";
std::string Closed(int type) {
  return R"({"cmd":"OnCloseLoadingBox","result":"success","type":)" + std::to_string(type) + "}";
}

struct RecordingClient : cv::LoadingBoxClient {
  void SendToPage(const std::string& event) override { log.push_back(event); }
  void SetInputPaused(int paused) override { log.push_back("SetInputPaused " + std::to_string(paused)); }
  Strings log;
};

// Runs real boxes in a temporary working directory. Open starts a box, PumpUntil turns the GTK
// loop until a condition holds, and the client's log shows what the box reported.
class LoadingBoxGui : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // The frames are opened by relative paths such as res/timg1.bmp, so they must lie below the
    // working directory.
    std::filesystem::copy(CV_LOADING_FRAMES_DIR, cwd_.File("res"));
    state_.SetClient(&client_);
  }

  DlgCmsLoading* Open(const std::string& text, int timeout, int user_close) {
    state_.SetRequest(text, timeout, static_cast<std::uint8_t>(user_close));
    // Run returns while the box is still showing: the opening event is already in the log, but
    // ticks and clicks need the main loop.
    return DlgCmsLoading::Run(state_, nullptr);
  }

  // The end of the input pause is the last entry a closing box writes, so once it is at the back
  // the close event is in the log too. The tests do not use the box pointer after this turns true.
  // The empty check comes first because back() on an empty vector is undefined.
  bool BoxClosed() { return !client_.log.empty() && client_.log.back() == "SetInputPaused 0"; }

  // The mouse's first button, pressed and released over the middle of the widget.
  static void Click(GtkWidget* widget) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    int x = 0, y = 0;
    // The widget's middle is turned into top-level coordinates, then moved by the window's place
    // on the screen. With the middle at 60, 20 and the origin at 100, 50 the pointer goes to 160,
    // 70.
    gtk_widget_translate_coordinates(widget, toplevel, gtk_widget_get_allocated_width(widget) / 2,
                                     gtk_widget_get_allocated_height(widget) / 2, &x, &y);
    int origin_x = 0, origin_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &origin_x, &origin_y);
    Display* display = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(widget));
    // Screen -1 means the one the pointer is on. The last argument is a delay in milliseconds, and
    // CurrentTime is 0, so there is none.
    XTestFakeMotionEvent(display, -1, origin_x + x, origin_y + y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    // Xlib buffers requests; without the flush the click could stay in the client.
    XFlush(display);
  }

  // The colour on screen at x, y of the window.
  static std::array<int, 3> Pixel(GtkWidget* window, int x, int y) {
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(window), x, y, 1, 1);
    // No channel on screen can be near -100, so a failed shot fails the colour checks and
    // PumpUntil tries again.
    if (shot == nullptr) return {-100, -100, -100};
    const guchar* p = gdk_pixbuf_get_pixels(shot);
    const std::array<int, 3> rgb{p[0], p[1], p[2]};
    g_object_unref(shot);
    return rgb;
  }

  static bool Mapped(GtkWidget* window) {
    // The GdkWindow exists only once the widget is realized, hence the null check.
    GdkWindow* w = gtk_widget_get_window(window);
    return w != nullptr && gdk_window_is_viewable(w);
  }

  cv::test::ScopedTempCwd cwd_;
  CLoadingBox state_;
  RecordingClient client_;
};

// Follows one box through its whole life with a timeout of one second. The label still holds the
// template text right after opening, and the request's text has replaced it by the time the frames
// run.
TEST_F(LoadingBoxGui, OpensWithItsSizeTextAndAnimationThenTimesOut) {
  DlgCmsLoading* box = Open("\xE5\x8A\xA0\xE8\xBD\xBD 1/2", 1, 0);
  EXPECT_EQ(client_.log, Strings{kOpened});
  EXPECT_TRUE(state_.IsOpen());
  GtkWindow* window = GTK_WINDOW(box->window());
  EXPECT_FALSE(gtk_window_get_decorated(window));
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(box->label()))), DlgCmsLoading::kTemplateLabel);
  // Thirteen is one more than the number of frames, so the animation has wrapped round.
  ASSERT_TRUE(PumpUntil([&] { return Mapped(box->window()) && box->frames_drawn() >= 13; }));
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  EXPECT_EQ(width, DlgCmsLoading::kWidth);
  EXPECT_EQ(height, DlgCmsLoading::kHeight);
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(box->label()))), "\xE5\x8A\xA0\xE8\xBD\xBD 1/2");
  EXPECT_FALSE(box->cancel_enabled());
  // Every frame file was read: thirteen ticks went once round and on.
  EXPECT_EQ(box->frames_drawn(), box->ticks());
  // On screen: the dialog's colour, and a frame in the picture (its ring's
  // top dot is lit in every frame, its middle is the background).
  const auto near = [](std::array<int, 3> got, std::array<int, 3> want) {
    for (int i = 0; i < 3; ++i) {
      // Allows each channel to be off by 6: for a wanted 7, 13 passes and 14 does not.
      if (std::abs(got[i] - want[i]) > 6) return false;
    }
    return true;
  };
  EXPECT_TRUE(PumpUntil([&] { return near(Pixel(box->window(), 4, 4), {7, 8, 10}); }));
  // The picture starts at 50, 20 in the window, so its middle is read at 114, 84.
  EXPECT_TRUE(PumpUntil([&] { return near(Pixel(box->window(), 50 + 64, 20 + 64), {7, 8, 10}); }));
  // The dot is read at 114, 44. The background's red is 7, so 60 can only come from a drawn frame.
  EXPECT_TRUE(PumpUntil([&] { return Pixel(box->window(), 50 + 64, 20 + 24)[0] >= 60; }));

  ASSERT_TRUE(PumpUntil([&] { return BoxClosed(); }));
  EXPECT_EQ(client_.log, (Strings{kOpened, Closed(1), "SetInputPaused 0"}));
  EXPECT_FALSE(state_.IsOpen());
}

TEST_F(LoadingBoxGui, CancelClosesOnlyWhenThePageAllowsIt) {
  DlgCmsLoading* locked = Open("locked", -1, 0);
  ASSERT_TRUE(PumpUntil([&] { return Mapped(locked->window()) && locked->ticks() >= 2; }));
  Click(locked->cancel_area());
  const int ticks = locked->ticks();
  // Three more ticks give the click time to arrive; a log that has not changed then shows that it
  // was ignored.
  ASSERT_TRUE(PumpUntil([&] { return locked->ticks() >= ticks + 3; }));
  EXPECT_EQ(client_.log, Strings{kOpened});  // still open
  state_.RequestClose();
  ASSERT_TRUE(PumpUntil([&] { return BoxClosed(); }));
  EXPECT_EQ(client_.log, (Strings{kOpened, Closed(2), "SetInputPaused 0"}));

  // The same state and client serve a second box, and the exact comparison below must see its
  // events alone.
  client_.log.clear();
  DlgCmsLoading* allowed = Open("allowed", 0, 1);
  ASSERT_TRUE(PumpUntil([&] { return Mapped(allowed->window()) && allowed->ticks() >= 2; }));
  EXPECT_TRUE(allowed->cancel_enabled());
  Click(allowed->cancel_area());
  ASSERT_TRUE(PumpUntil([&] { return BoxClosed(); }));
  EXPECT_EQ(client_.log, (Strings{kOpened, Closed(0), "SetInputPaused 0"}));
}

TEST_F(LoadingBoxGui, CloseRequestBeforeTheBoxOpensIsLost) {
  state_.RequestClose();
  DlgCmsLoading* box = Open("wait", -1, 0);
  // Without a timeout, four ticks with the box still open show that the early request was dropped.
  ASSERT_TRUE(PumpUntil([&] { return box->ticks() >= 4; }));
  EXPECT_EQ(client_.log, Strings{kOpened});
  state_.RequestClose();
  ASSERT_TRUE(PumpUntil([&] { return BoxClosed(); }));
  EXPECT_EQ(client_.log, (Strings{kOpened, Closed(2), "SetInputPaused 0"}));
  // Once closed, a request is lost again.
  state_.RequestClose();
  EXPECT_EQ(state_.TakeCloseRequest(), 0);
}

TEST_F(LoadingBoxGui, FramesBesideTheProgramAreBitmaps) {
  for (int i = 1; i <= 12; ++i) {
    const std::string path = "res/timg" + std::to_string(i) + ".bmp";
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), nullptr, nullptr);
    ASSERT_NE(format, nullptr) << path;
    gchar* name = gdk_pixbuf_format_get_name(format);
    EXPECT_STREQ(name, "bmp") << path;
    g_free(name);
  }
}

}  // namespace
