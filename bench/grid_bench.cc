// Time from a split request on another thread to all 64 video windows at their
// new geometry on the X server, beside a bare loop of X11 move-resize calls
// for the same windows (the floor) and beside bare Xlib doing the whole of the
// same changes (unmapping, mapping, moving and sizing). Run on a display of
// its own:
//   tests/support/run-under-xvfb build/bin/grid_bench
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "client/main_window.h"
#include "platform/main_queue.h"
#include "video/tolmar_video_ctrl.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
  double p50, p99, max;
};

Stats Summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[v.size() * 99 / 100], v.back()};
}

bool AllocatedAsModel(cv::CcmsDlg& dlg) {
  for (int i = 0; i < cv::kVideoWindowCount; ++i) {
    const cv::GridCell& cell = dlg.grid().cells()[i];
    GtkWidget* w = dlg.GetVideoCtrl(i)->widget();
    if (gtk_widget_get_visible(w) != cell.visible) return false;
    if (!cell.visible) continue;
    GtkAllocation a;
    gtk_widget_get_allocation(w, &a);
    if (a.x != cell.x || a.y != cell.y || a.width != cell.width || a.height != cell.height) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  XInitThreads();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "grid_bench: no display\n");
    return 1;
  }
  cv::MainQueue::Get();
  cv::CcmsDlg dlg({});
  dlg.Create();
  gtk_window_resize(GTK_WINDOW(dlg.window()), 1240, 1000);
  gtk_widget_show(dlg.window());
  dlg.CreateVideoCtrls();
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  while (dlg.grid().client_width() != 1240) g_main_context_iteration(nullptr, TRUE);
  dlg.SetVideoVisible(1);

  constexpr int kRounds = 60;
  const auto split_of_round = [](int round) { return round % 2 == 0 ? 7 : 3 + round % 4; };
  std::vector<double> ours, on_main;
  for (int round = 0; round < kRounds; ++round) {
    const int split = split_of_round(round);
    const auto start = Clock::now();
    std::thread([&] { dlg.PostSplitByWeb(split); }).join();
    while (dlg.grid().split_mode() != split || !AllocatedAsModel(dlg)) g_main_context_iteration(nullptr, TRUE);
    on_main.push_back(Ms(Clock::now() - start));
    // GDK speaks to the server over this same connection: after the sync the
    // server has every window at its place.
    XSync(display, False);
    ours.push_back(Ms(Clock::now() - start));
    // Painting the new windows is not part of the figure.
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  }

  // The floor: the same 64 windows moved and sized by bare Xlib calls.
  std::vector<Window> windows;
  for (int i = 0; i < cv::kVideoWindowCount; ++i) windows.push_back(dlg.GetVideoWnd(i));
  std::vector<double> floor;
  for (int round = 0; round < kRounds; ++round) {
    const int side = round % 2 == 0 ? 8 : 4 + round % 4;
    const int w = 1000 / side, h = 910 / side;
    const auto start = Clock::now();
    for (int i = 0; i < cv::kVideoWindowCount; ++i) {
      XMoveResizeWindow(display, windows[i], (i % side) * w, (i / side) * h, static_cast<unsigned>(w),
                        static_cast<unsigned>(h));
    }
    XSync(display, False);
    floor.push_back(Ms(Clock::now() - start));
  }

  // The same changes as the split requests made, by bare Xlib: the windows
  // the split leaves out unmapped, the new ones mapped, all shown placed.
  std::vector<bool> mapped(cv::kVideoWindowCount);
  for (int i = 0; i < cv::kVideoWindowCount; ++i) mapped[static_cast<std::size_t>(i)] = dlg.grid().cells()[i].visible;
  std::vector<double> whole;
  for (int round = 0; round < kRounds; ++round) {
    const int side = split_of_round(round) + 1;
    const int w = 1000 / side, h = 910 / side;
    const auto start = Clock::now();
    for (int i = 0; i < cv::kVideoWindowCount; ++i) {
      const bool shown = i < side * side;
      auto&& was = mapped[static_cast<std::size_t>(i)];
      if (!shown) {
        if (was) XUnmapWindow(display, windows[i]);
        was = false;
        continue;
      }
      if (!was) XMapWindow(display, windows[i]);
      was = true;
      XMoveResizeWindow(display, windows[i], (i % side) * w, (i / side) * h, static_cast<unsigned>(w),
                        static_cast<unsigned>(h));
    }
    XSync(display, False);
    whole.push_back(Ms(Clock::now() - start));
  }

  const Stats a = Summarise(ours), m = Summarise(on_main), b = Summarise(floor), c = Summarise(whole);
  std::printf("split request to 64 windows at their geometry (ms):  p50 %.2f  p99 %.2f  max %.2f\n", a.p50, a.p99,
              a.max);
  std::printf("  of which until GTK has placed them (ms):           p50 %.2f  p99 %.2f  max %.2f\n", m.p50, m.p99,
              m.max);
  std::printf("bare XMoveResizeWindow x 64 + XSync (ms):           p50 %.2f  p99 %.2f  max %.2f\n", b.p50, b.p99,
              b.max);
  std::printf("bare Xlib unmap/map/move-resize as the split + XSync: p50 %.2f  p99 %.2f  max %.2f\n", c.p50, c.p99,
              c.max);
  std::printf("ratio at p50 to the move-resize floor: %.2f (goal: within 2 and under one 60 Hz frame, 16.7 ms: %s)\n",
              b.p50 > 0 ? a.p50 / b.p50 : 0.0, b.p50 > 0 && a.p50 / b.p50 <= 2 && a.p50 < 16.7 ? "met" : "not met");
  std::printf("ratio at p50 to bare Xlib doing the same changes: %.2f\n", c.p50 > 0 ? a.p50 / c.p50 : 0.0);
  return 0;
}
