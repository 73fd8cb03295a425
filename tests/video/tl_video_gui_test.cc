// TLVideo on a real X server (Xvfb): the render loop with its OpenGL context
// and hidden window, its pacing, the resize arithmetic on the real window,
// the global keys from XTest, and live pictures of the stand-in device
// library in the right video window.
#include <GL/gl.h>
#include <SDL.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/page_value.h"
#include "device/device_client.h"
#include "platform/main_queue.h"
#include "sdk/sim/sim_control.h"
#include "tests/bridge/fake_page_sink.h"
#include "tests/support/main_loop.h"
#include "tests/video/fake_tl_video_owner.h"
#include "video/tl_video.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace cv {
namespace {

using test::PumpUntil;

// TLVideo runs its loop on a thread of its own, while the test thread pumps the main loop and
// polls. Values written by the loop are therefore atomic or locked, and a test waits with
// PumpUntil instead of checking once.
class TLVideoGui : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    MainQueue::Get();
    // Clears the simulated library, so its log and connections from an earlier test cannot satisfy
    // this one.
    kevo_sim::Reset();
    display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    options.table = &table;
    options.screen_width = 1920;
    options.screen_height = 1080;
    options.page = [this] { return &page; };
    // Runs on the render thread after each pass. A GL context is current per thread, so this is
    // the only place where the check below means anything.
    options.after_pass = [this] {
      passes.fetch_add(1);
      if (SDL_GL_GetCurrentContext() != nullptr && glGetString(GL_VERSION) != nullptr) context_current = true;
    };
  }

  void TearDown() override {
    // The loop must end while the owner, the page, the table and the counters it refers to still
    // exist, and before the library is reset under it.
    video.reset();
    kevo_sim::Reset();
  }

  // The options are handed over here, so a test has to change them before this call.
  void Start() { video = std::make_unique<TLVideo>(&owner, 1920, 1080, options); }
  bool WaitPasses(int count) {
    // Counts from now on: with 40 passes done, WaitPasses(10) waits for 50.
    const int target = passes.load() + count;
    return PumpUntil([&] { return passes.load() >= target; });
  }

  struct Geometry {
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
  };
  Geometry GeometryOf(unsigned long id) {
    Window root;
    Geometry g;
    unsigned border = 0, depth = 0;
    XGetGeometry(display, id, &root, &g.x, &g.y, &g.width, &g.height, &border, &depth);
    return g;
  }

  // The event goes in at the X server like a real key press, so no window of the test needs the
  // focus. Xlib buffers requests, and without the flush the key might not be sent while the test
  // waits.
  void Key(KeySym sym, bool down) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), down, CurrentTime);
    XFlush(display);
  }
  int CountOf(const std::string& call) {
    const auto calls = owner.Calls();
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
  }

  Display* display = nullptr;
  SdkCallbackTable table{};
  // Redraw requests from the controls go through the main queue and run while a test pumps the
  // main loop.
  FakeTLVideoOwner owner{[](std::function<void()> task) { MainQueue::Get().Post(std::move(task)); }};
  FakePageSink page;
  TLVideo::Options options;
  std::atomic<int> passes{0};
  std::atomic<bool> context_current{false};
  std::unique_ptr<TLVideo> video;
};

TEST_F(TLVideoGui, TheRenderLoopRunsInAHiddenWindowWithACurrentContext) {
  Start();
  ASSERT_TRUE(PumpUntil([&] { return video->gl() != 0 && context_current.load(); }));
  EXPECT_TRUE(video->gl_ready());
  const unsigned long id = video->render_window_id();
  ASSERT_NE(id, 0u);
  XTextProperty name{};
  ASSERT_NE(XGetWMName(display, id, &name), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name.value), name.nitems), "VaskCloud 2.0");
  XFree(name.value);
  XWindowAttributes a;
  ASSERT_NE(XGetWindowAttributes(display, id, &a), 0);
  // The window exists for its GL context only and is never shown.
  EXPECT_EQ(a.map_state, IsUnmapped);
  const auto log = kevo_sim::LogTexts();
  // The starting client area is the 1920x1080 screen less 240 across and 90 down: 1680x990. The
  // window itself is six pixels taller, which gives the 996 awaited below.
  EXPECT_NE(std::find(log.begin(), log.end(), "KEVO_V2_Init width=1680 height=990 reserved1=0 reserved2=0 mgr=1 block=set"),
            log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "KEVO_V2_RequestDraw gl=" + std::to_string(video->gl()) + " reserved=0"),
            log.end());
  // The render thread's own first resize: the client area of the start.
  ASSERT_TRUE(PumpUntil([&] { return GeometryOf(id).width == 1680 && GeometryOf(id).height == 996; }));
}

TEST_F(TLVideoGui, TheRenderWindowIsAnX11WindowWhateverTheEnvironmentAsks) {
  // As in a Wayland session whose user set the driver; the window must still be X11's.
  ASSERT_EQ(setenv("SDL_VIDEODRIVER", "wayland", 1), 0);
  Start();
  const bool ready = PumpUntil([&] { return video->gl() != 0 && video->render_window_id() != 0; });
  setenv("SDL_VIDEODRIVER", "x11", 1);
  ASSERT_TRUE(ready);
  XWindowAttributes a;
  EXPECT_NE(XGetWindowAttributes(display, video->render_window_id(), &a), 0);
}

TEST_F(TLVideoGui, ResizingMovesTheRenderWindowOnTheRenderThread) {
  Start();
  ASSERT_TRUE(PumpUntil([&] { return video->gl() != 0; }));
  const unsigned long id = video->render_window_id();
  // The new page size takes 480 off the width and 180 off the height, so 1920x1080 leaves
  // 1440x900.
  video->SetPageWidth(960, 540);
  video->ResizeWindow(1920, 1080, false);
  EXPECT_EQ(video->width(), 1440);
  EXPECT_EQ(video->height(), 900);
  // width() and height() answer at once, but the window is moved later by the render thread, so
  // its geometry has to be awaited.
  ASSERT_TRUE(PumpUntil([&] {
    const Geometry g = GeometryOf(id);
    return g.x == -7 && g.y == -5 && g.width == 1440 && g.height == 906;
  }));
  // With true the whole 1920x1080 is used and nothing is taken off for the page.
  video->ResizeWindow(1920, 1080, true);
  ASSERT_TRUE(PumpUntil([&] { return GeometryOf(id).width == 1920 && GeometryOf(id).height == 1086; }));
  // A client area smaller than the page's bands: never below one pixel.
  video->ResizeWindow(100, 50, false);
  // 100 - 480 is negative, and width() reports it as it is. Only the window's size is raised to
  // one pixel, since X refuses a window without an area.
  EXPECT_LT(video->width(), 0);
  ASSERT_TRUE(PumpUntil([&] { return GeometryOf(id).width == 1 && GeometryOf(id).height == 1; }));
}

// Globals, because the library's entry is a plain function that cannot carry a pointer to the
// test. The render thread takes values out while the test looks on, hence the lock.
std::vector<int> g_busy;
std::mutex g_busy_lock;
int ScriptedMessageHandle(KevoHandle) {
  std::lock_guard hold(g_busy_lock);
  // 11 asks for no pause, so passes after the end of the script add nothing to the list of sleeps.
  if (g_busy.empty()) return 11;
  const int busy = g_busy.front();
  g_busy.erase(g_busy.begin());
  return busy;
}

TEST_F(TLVideoGui, PausesFollowTheMessageHandlingResult) {
  {
    std::lock_guard hold(g_busy_lock);
    // 11 gives no pause, 10 and 7 give 1 ms, 6 and 4 give 2 ms, and 3, 0 and -1 give 5 ms. Eight
    // results therefore make seven sleeps.
    g_busy = {11, 10, 7, 6, 4, 3, 0, -1};
  }
  std::mutex lock;
  std::vector<int> sleeps;
  options.sdk.MessageHandle = ScriptedMessageHandle;
  options.sleep = [&](int ms) {
    std::lock_guard hold(lock);
    sleeps.push_back(ms);
  };
  Start();
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard hold(g_busy_lock);
    return g_busy.empty();
  }));
  // An empty script only means the last result was taken; its pause may not be noted yet. Stopping
  // the loop first makes the list final.
  video->Stop();
  std::lock_guard hold(lock);
  EXPECT_EQ(sleeps, (std::vector<int>{1, 1, 2, 2, 5, 5, 5}));
}

TEST_F(TLVideoGui, CtrlF8AndEscActOncePerPressSystemWide) {
  Start();
  ASSERT_TRUE(PumpUntil([&] { return video->gl() != 0; }));
  Key(XK_Control_L, true);
  Key(XK_F8, true);
  ASSERT_TRUE(PumpUntil([&] { return CountOf("PostFullScreenByKey") == 1; }));
  // Ten more passes see the keys still down. The loop acts when the press begins, not on each
  // pass.
  ASSERT_TRUE(WaitPasses(10));
  EXPECT_EQ(CountOf("PostFullScreenByKey"), 1) << "held down: still one request";
  Key(XK_F8, false);
  Key(XK_Control_L, false);
  // The loop has to see the keys released, or the next press would look like the old one still
  // held.
  ASSERT_TRUE(WaitPasses(2));
  Key(XK_Escape, true);
  ASSERT_TRUE(PumpUntil([&] { return CountOf("SetFullScreen 0") == 1; }));
  Key(XK_Escape, false);
  ASSERT_TRUE(WaitPasses(2));

  // Without a main window only the log lines remain.
  owner.exists = false;
  Key(XK_Control_R, true);
  Key(XK_F8, true);
  // There is no event to wait for, so the loop gets five passes in which an unwanted request could
  // appear. The count below is still the one from the first press.
  ASSERT_TRUE(WaitPasses(5));
  Key(XK_F8, false);
  Key(XK_Control_R, false);
  EXPECT_EQ(CountOf("PostFullScreenByKey"), 1);
}

TEST_F(TLVideoGui, LivePicturesOfTheDeviceLibraryShowInTheirWindow) {
  // Two real video windows side by side, 2 and 3, over a logo.
  GdkPixbuf* logo = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 4);
  // The colour is given as RGBA, so the logo is pure blue and reads back as 0x0000FF.
  gdk_pixbuf_fill(logo, 0x0000FF00);
  owner.host().logo = logo;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window), fixed);
  for (int i : {2, 3}) {
    GtkWidget* w = owner.ctrl(i).Create();
    gtk_widget_set_size_request(w, 176, 144);
    gtk_fixed_put(GTK_FIXED(fixed), w, (i - 2) * 176, 0);
    gtk_widget_show(w);
  }
  gtk_widget_show_all(window);
  // A control has a window id only once its widget is realised. TLVideo copies the ids into the
  // table when it is built, so Start() has to come after this.
  ASSERT_TRUE(PumpUntil([&] { return owner.ctrl(2).NativeWindowId() != 0 && owner.ctrl(3).NativeWindowId() != 0; }));

  Start();
  EXPECT_EQ(table.windows[2], owner.ctrl(2).NativeWindowId());
  DeviceClient client(page, *video, table);
  PageValue connect = PageValue::NewDictionary();
  connect.Set("connstr", PageValue::String("camera"));
  connect.Set("verify", PageValue::String("pw"));
  connect.Set("ctx", PageValue::Double(1));
  const std::uint32_t conn = client.Connect(connect, 2, 0, nullptr);
  ASSERT_NE(conn, 0u);
  video->ShowLoading(2);
  KEVO_V2_OpenVideo(video->ConnMgr(), 0, 0, 2, conn, "");
  // The simulated library runs on its own clock; pictures arrive only when the test moves it on.
  kevo_sim::Advance(20 + 400);
  EXPECT_GT(kevo_sim::DrawFrames(2), 0u);

  const auto pixel = [&](int index) {
    gdk_display_flush(gdk_display_get_default());
    // Reads the middle of the 176x144 window, (88,72), straight from the X server.
    XImage* image = XGetImage(display, owner.ctrl(index).NativeWindowId(), 88, 72, 1, 1, AllPlanes, ZPixmap);
    const unsigned long p = image != nullptr ? XGetPixel(image, 0, 0) & 0xFFFFFF : 0xDEADBEEF;
    if (image != nullptr) XDestroyImage(image);
    return p;
  };
  // Neither the blue of the logo nor black, so a picture was drawn here.
  EXPECT_TRUE(PumpUntil([&] { return pixel(2) != 0x0000FF && pixel(2) != 0; })) << std::hex << pixel(2);
  EXPECT_TRUE(PumpUntil([&] { return pixel(3) == 0x0000FF; })) << "window 3 stays idle";

  // The loop stops before the library is reset and the windows it draws into are destroyed. The
  // logo goes last, because the controls use it until then.
  video->Stop();
  kevo_sim::Reset();
  gtk_widget_destroy(window);
  g_object_unref(logo);
}

}  // namespace
}  // namespace cv
