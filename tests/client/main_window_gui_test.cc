// The main window on a real X server (Xvfb, no window manager): the 64 native
// video windows, the grid geometry against the model, requests from other
// threads, and full screen without a window manager.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "client/main_window.h"
#include "platform/main_queue.h"
#include "tests/support/main_loop.h"
#include "video/tolmar_video_ctrl.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace cv {
namespace {

using test::PumpUntil;

struct Geometry {
  bool viewable;
  int x, y, width, height;  // relative to the top-level window
};

// Builds a real main window for each test and compares what the X server reports with the grid
// model. The hooks record selections and resizes in the fixture.
class MainWindowGui : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    MainQueue::Get();
    CcmsDlg::Hooks hooks;
    hooks.select_win = [this](int index) { selected.push_back(index); };
    hooks.resize_video = [this](int w, int h, bool full) { resizes.push_back({w, h, full}); };
    dlg = std::make_unique<CcmsDlg>(hooks);
    dlg->Create();
    gtk_window_move(GTK_WINDOW(dlg->window()), 0, 0);
    gtk_window_resize(GTK_WINDOW(dlg->window()), 1000, 700);
    gtk_widget_show(dlg->window());
    dlg->CreateVideoCtrls();
    display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    // The new size comes back from the X server later, as an event. The cell numbers in the tests
    // hold only for a client area of 1000x700, so set-up waits for it.
    ASSERT_TRUE(PumpUntil([&] { return dlg->grid().client_width() == 1000 && dlg->grid().client_height() == 700; }));
  }

  void TearDown() override {
    dlg.reset();
    // Runs off the events left by the destroyed window, so they do not reach the next test.
    PumpUntil([] { return !gtk_events_pending(); }, std::chrono::seconds(2));
  }

  Geometry WindowGeometry(int index) {
    // Waits until the server has handled every request sent so far, so the attributes below are
    // current.
    XSync(display, False);
    const Window xid = dlg->GetVideoWnd(index);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, xid, &attributes);
    const Window top = gdk_x11_window_get_xid(gtk_widget_get_window(dlg->window()));
    int x = 0, y = 0;
    Window child;
    // XGetWindowAttributes gives a position relative to the parent window, while the model counts
    // from the top-level window, so the origin is translated.
    XTranslateCoordinates(display, xid, top, 0, 0, &x, &y, &child);
    return {attributes.map_state == IsViewable, x, y, attributes.width, attributes.height};
  }

  // True when every window's X geometry is what the model says.
  bool MatchesModel() {
    for (int i = 0; i < kVideoWindowCount; ++i) {
      const GridCell& cell = dlg->grid().cells()[i];
      const Geometry g = WindowGeometry(i);
      if (g.viewable != cell.visible) return false;
      // A hidden window only has to be hidden; its position and size are not compared.
      // last_mismatch is written for a wrong geometry, not for a wrong visibility.
      if (cell.visible && (g.x != cell.x || g.y != cell.y || g.width != cell.width || g.height != cell.height)) {
        last_mismatch = std::to_string(i) + ": " + std::to_string(g.x) + "," + std::to_string(g.y) + " " +
                        std::to_string(g.width) + "x" + std::to_string(g.height);
        return false;
      }
    }
    return true;
  }

  struct Resize {
    int width, height;
    bool full;
  };
  std::string last_mismatch;
  std::vector<int> selected;
  std::vector<Resize> resizes;
  // Declared after the vectors its hooks write to, so it is destroyed before them.
  std::unique_ptr<CcmsDlg> dlg;
  Display* display = nullptr;
};

TEST_F(MainWindowGui, SixtyFourDistinctNativeWindowsHiddenAtFirst) {
  std::set<unsigned long> ids;
  for (int i = 0; i < kVideoWindowCount; ++i) {
    ASSERT_NE(dlg->GetVideoWnd(i), 0u) << i;
    ids.insert(dlg->GetVideoWnd(i));
    EXPECT_FALSE(WindowGeometry(i).viewable) << i;
  }
  // A set drops duplicates, so 64 entries prove that no two controls share a window. An index out
  // of range gives 0 or null.
  EXPECT_EQ(ids.size(), 64u);
  EXPECT_EQ(dlg->GetVideoWnd(64), 0u);
  EXPECT_EQ(dlg->GetVideoCtrl(-1), nullptr);
}

TEST_F(MainWindowGui, SplitRequestsFromAnotherThreadLayTheGridOut) {
  std::thread([&] {
    dlg->SetVideoVisible(1);
    // This thread is blocked in join while the calls run, so they must return without waiting for
    // the main loop. The layout happens when PumpUntil turns it.
    dlg->PostSplitByWeb(6);
  }).join();
  ASSERT_TRUE(PumpUntil([&] { return dlg->grid().split_mode() == 6 && MatchesModel(); }));
  // Split 6 has seven cells to a side in a video area of 760x610. Integer division gives 760 / 7 =
  // 108 and 610 / 7 = 87, so the last cell starts at 6 * 108 = 648 and 6 * 87 = 522.
  EXPECT_EQ(dlg->grid().cells()[48], (GridCell{true, 648, 522, 108, 87}));

  std::thread([&] {
    dlg->PostSplitByWeb(2);
    dlg->OnVideoCtrlEvent(4, 1);  // double-click: window 4 alone
  }).join();
  ASSERT_TRUE(PumpUntil([&] { return dlg->grid().max_index() == 4 && MatchesModel(); }));
  // A window shown alone gets the whole video area, without any division.
  EXPECT_EQ(WindowGeometry(4).width, 760);
  EXPECT_EQ(WindowGeometry(4).height, 610);
}

TEST_F(MainWindowGui, WindowsShownAgainKeepTheirNewSizeThroughTheNextLayouts) {
  // Windows 1 to 8, measured at one size, hidden by a smaller split, come
  // back at another; GTK's own layout at the next frames must agree.
  GdkFrameClock* clock = gtk_widget_get_frame_clock(dlg->window());
  ASSERT_NE(clock, nullptr);
  int frames = 0;
  // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK can cast. It
  // works because the lambda captures nothing; the counter comes in as user data.
  const gulong handler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer count) {
                                            ++*static_cast<int*>(count);
                                          }),
                                          &frames);
  dlg->SetVideoVisible(1);
  for (int split : {7, 0, 2, 0, 7, 1}) {
    dlg->PostSplitByWeb(split);
    ASSERT_TRUE(PumpUntil([&] { return dlg->grid().split_mode() == split && MatchesModel(); }))
        << "split " << split << ": " << last_mismatch;
    const int seen = frames;
    ASSERT_TRUE(PumpUntil([&] {
      // The frame clock may stand still when nothing needs drawing, so each round asks for a
      // redraw. Two more paints mean that at least one whole frame, with GTK's layout in it, has
      // run since the match.
      gtk_widget_queue_draw(dlg->window());
      return frames >= seen + 2;
    }));
    EXPECT_TRUE(MatchesModel()) << "split " << split << " after the layout: " << last_mismatch;
  }
  g_signal_handler_disconnect(clock, handler);
}

TEST_F(MainWindowGui, ClickSelectsAndTellsTheRenderSide) {
  dlg->SetVideoVisible(1);
  // Nothing is pumped before the checks, so on this thread the event takes effect before the call
  // returns.
  dlg->OnVideoCtrlEvent(3, 0);
  EXPECT_EQ(selected, (std::vector<int>{3}));
  EXPECT_TRUE(dlg->GetVideoCtrl(3)->selected());
  EXPECT_FALSE(dlg->GetVideoCtrl(0)->selected());
}

TEST_F(MainWindowGui, FullScreenWithoutWindowManagerCoversThePrimaryScreen) {
  dlg->SetVideoVisible(1);
  dlg->SetSplitMode(2);
  dlg->SetFullScreen(true);
  EXPECT_TRUE(dlg->IsFullScreen());
  // Expects a screen of 1280x1024. In full screen the grid takes all of it: 1280 / 3 = 426 and
  // 1024 / 3 = 341, so cell 8 starts at 852, 682.
  ASSERT_TRUE(PumpUntil([&] { return dlg->grid().client_width() == 1280 && MatchesModel(); }));
  EXPECT_EQ(dlg->grid().cells()[8], (GridCell{true, 852, 682, 426, 341}));  // 1280x1024 in thirds
  ASSERT_FALSE(resizes.empty());
  EXPECT_TRUE(resizes.back().full) << "a resize in full screen keeps the flag";

  dlg->SetFullScreen(false);
  ASSERT_TRUE(PumpUntil([&] { return dlg->grid().client_width() == 1000 && MatchesModel(); }))
      << last_mismatch;
  EXPECT_FALSE(dlg->IsFullScreen());
  // Back in the 760x610 area, split 2 gives 760 / 3 = 253 and 610 / 3 = 203; cell 4 is the middle
  // one.
  EXPECT_EQ(dlg->grid().cells()[4], (GridCell{true, 253, 203, 253, 203}));
}

TEST_F(MainWindowGui, RequestsPostedAroundTheDestroyDoNothingAfterIt) {
  // A request reaching a destroyed widget shows as a GTK critical: fatal here.
  const GLogLevelFlags fatal = g_log_set_always_fatal(
      static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_FATAL_MASK));
  std::atomic<bool> destroyed{false}, stop{false};
  std::atomic<int> after{0};
  std::thread poster([&] {
    for (int i = 0; !stop.load(); ++i) {
      const bool late = destroyed.load();
      dlg->SetVideoVisible(1);
      dlg->PostSplitByWeb(i % 8);
      dlg->OnVideoCtrlEvent(i % 4, i % 2);
      dlg->SetFullScreen(i % 64 == 0);
      if (late) {
        dlg->ShowLoadingAsync();
        ++after;
      }
    }
  });
  ASSERT_TRUE(PumpUntil([&] { return dlg->grid().video_shown(); }));
  dlg->Destroy();
  destroyed = true;
  EXPECT_TRUE(PumpUntil([&] { return after.load() > 200; }));
  stop = true;
  poster.join();
  bool drained = false;
  MainQueue::Get().Post([&] { drained = true; });
  EXPECT_TRUE(PumpUntil([&] { return drained; }));
  EXPECT_EQ(dlg->window(), nullptr);
  g_log_set_always_fatal(fatal);
}

}  // namespace
}  // namespace cv
