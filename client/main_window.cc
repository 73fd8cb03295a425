#include "client/main_window.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <utility>

#include "base/debug_log.h"
#include "client/loading_dialog.h"
#include "platform/main_queue.h"
#include "video/tolmar_video_ctrl.h"

// Last: Xlib's macros (Status, None, ...) would break the headers above.
#include <gdk/gdkx.h>

namespace cv {

namespace {

CcmsDlg* Dlg(gpointer data) { return static_cast<CcmsDlg*>(data); }

void OnVideoCtrlClick(int index, VideoCtrlHost* host) { host->owner->OnVideoCtrlEvent(index, 0); }
void OnVideoCtrlDblClick(int index, VideoCtrlHost* host) { host->owner->OnVideoCtrlEvent(index, 1); }

GdkRectangle PrimaryMonitorGeometry(GtkWidget* window) {
  GdkRectangle geometry{0, 0, 0, 0};
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor != nullptr) gdk_monitor_get_geometry(monitor, &geometry);
  return geometry;
}

// Without a window manager nobody carries out a full-screen request.
bool WindowManagerDoesFullScreen(GtkWidget* window) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  return GDK_IS_X11_SCREEN(screen) &&
         gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN"));
}

}  // namespace

CcmsDlg::CcmsDlg(Hooks hooks)
    : hooks_(std::move(hooks)), main_thread_(std::this_thread::get_id()), alive_(std::make_shared<std::atomic<bool>>(true)) {
  host_.owner = this;
  host_.onClick = OnVideoCtrlClick;
  host_.onDblClick = OnVideoCtrlDblClick;
}

CcmsDlg::~CcmsDlg() {
  Destroy();
  for (auto& ctrl : ctrls_) ctrl.reset();
}

void CcmsDlg::Destroy() {
  alive_->store(false);
  exists_.store(false);
  GtkWidget* window = std::exchange(window_, nullptr);
  if (window == nullptr) return;
  g_signal_handlers_disconnect_by_data(window, this);
  if (overlay_ != nullptr) g_signal_handlers_disconnect_by_data(overlay_, this);
  overlay_ = grid_layer_ = page_ = nullptr;
  gtk_widget_destroy(window);
}

void CcmsDlg::OnMain(std::function<void()> task) {
  if (std::this_thread::get_id() == main_thread_) {
    task();
    return;
  }
  // Posted work must not outlive the window.
  MainQueue::Get().Post([alive = alive_, task = std::move(task)] {
    if (alive->load()) task();
  });
}

void CcmsDlg::Create() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), " ");
  gtk_window_set_default_size(GTK_WINDOW(window_), 1011, 696);  // the dialog's size at the usual font
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: black; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  overlay_ = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window_), overlay_);
  // The video windows lie in a window of their own, exactly as large as the
  // cells shown (hidden with them): taking it off the screen while the grid
  // changes spares the toolkit's per-window clipping work for its siblings.
  grid_layer_ = gtk_fixed_new();
  gtk_widget_set_has_window(grid_layer_, TRUE);
  gtk_widget_set_halign(grid_layer_, GTK_ALIGN_START);
  gtk_widget_set_valign(grid_layer_, GTK_ALIGN_START);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), grid_layer_);
  gtk_widget_show(overlay_);

  g_signal_connect(overlay_, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle* a, gpointer self) {
                     Dlg(self)->OnClientSize(a->width, a->height);
                   }),
                   this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                     Dlg(self)->grid_.Relayout();
                     Dlg(self)->Apply();
                   }),
                   this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     DebugLog("=================> WM_CLOSE\n");
                     if (Dlg(self)->hooks_.on_close) Dlg(self)->hooks_.on_close();
                     return TRUE;  // the close hook takes the window down
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     DebugLog("=================> WM_DESTROY\n");
                   }),
                   nullptr);
  UpdateScreenSize();
}

void CcmsDlg::CreateVideoCtrls() {
  for (int i = 0; i < kVideoWindowCount; ++i) {
    ctrls_[i] = std::make_unique<CTolmarVideoCtrl>(i, &host_);
    GtkWidget* widget = ctrls_[i]->Create();
    gtk_fixed_put(GTK_FIXED(grid_layer_), widget, 0, 0);
    gtk_widget_realize(widget);
  }
}

void CcmsDlg::SetPageWidget(GtkWidget* page) {
  if (page_ != nullptr) gtk_container_remove(GTK_CONTAINER(overlay_), page_);
  page_ = page;
  if (page_ != nullptr) {
    gtk_container_add(GTK_CONTAINER(overlay_), page_);
    gtk_widget_show(page_);
  }
}

unsigned long CcmsDlg::NativeWindowId() const {
  GdkWindow* window = window_ != nullptr ? gtk_widget_get_window(window_) : nullptr;
  return window != nullptr && GDK_IS_X11_WINDOW(window) ? gdk_x11_window_get_xid(window) : 0;
}

unsigned long CcmsDlg::GetVideoWnd(int index) {
  const CTolmarVideoCtrl* ctrl = GetVideoCtrl(index);
  return ctrl != nullptr ? ctrl->NativeWindowId() : 0;
}

CTolmarVideoCtrl* CcmsDlg::GetVideoCtrl(int index) {
  if (index < 0 || index >= kVideoWindowCount) return nullptr;
  return ctrls_[index].get();
}

void CcmsDlg::Apply() {
  if (grid_layer_ == nullptr) return;
  const GridModel::Cells& cells = grid_.cells();
  int changed = 0, right = 0, bottom = 0;
  for (int i = 0; i < kVideoWindowCount; ++i) {
    const GridCell& want = cells[i];
    const GridCell& have = applied_[i];
    if (want.visible != have.visible || (want.visible && !(want == have))) ++changed;
    if (want.visible) {
      right = std::max(right, want.x + std::max(want.width, 0));
      bottom = std::max(bottom, want.y + std::max(want.height, 0));
    }
  }
  if (changed == 0) return;
  const bool any_shown = right > 0 && bottom > 0;
  GdkWindow* layer = gtk_widget_get_window(grid_layer_);
  // Changes to windows off the screen cost the toolkit little; the server
  // shows the new grid at once when the layer is mapped again.
  const bool off_screen = layer != nullptr && gdk_window_is_visible(layer) && changed > 1;
  if (off_screen) gdk_window_hide(layer);
  if (any_shown) {
    gtk_widget_set_size_request(grid_layer_, right, bottom);
    // At once, rather than at the next frame's layout, which gives the same:
    // the toolkit clips the video windows to the layer and to the window the
    // overlay keeps for it.
    if (layer != nullptr) {
      gdk_window_resize(layer, right, bottom);
      GdkWindow* holder = gdk_window_get_parent(layer);
      if (holder != nullptr && holder != gtk_widget_get_window(overlay_) && holder != gtk_widget_get_window(window_)) {
        gdk_window_move_resize(holder, 0, 0, right, bottom);
      }
    }
  }
  for (int i = 0; i < kVideoWindowCount; ++i) {
    if (ctrls_[i] == nullptr) continue;
    GtkWidget* widget = ctrls_[i]->widget();
    const GridCell& want = cells[i];
    GridCell& have = applied_[i];
    if (!want.visible) {
      // A hidden window keeps the place it had; it is placed when shown.
      if (have.visible) gtk_widget_hide(widget);
      have.visible = false;
      continue;
    }
    // Shown first: a size request made while hidden would leave the old
    // measured size in GTK's cache, and the next layout would restore it.
    if (!have.visible) gtk_widget_show(widget);
    if (want.x != have.x || want.y != have.y) gtk_fixed_move(GTK_FIXED(grid_layer_), widget, want.x, want.y);
    if (want.width != have.width || want.height != have.height) {
      // GTK takes no negative sizes; a band too small for the grid gives empty cells.
      gtk_widget_set_size_request(widget, std::max(want.width, 0), std::max(want.height, 0));
    }
    // Place a moved window now rather than at the next frame's layout, which
    // gives it the same place and size.
    if (gtk_widget_get_realized(widget) && !(want == have)) {
      GtkAllocation allocation{want.x, want.y, std::max(want.width, 0), std::max(want.height, 0)};
      gtk_widget_size_allocate(widget, &allocation);
    }
    have = want;
  }
  if (off_screen && any_shown) gdk_window_show_unraised(layer);
  if (any_shown) {
    gtk_widget_show(grid_layer_);
  } else {
    gtk_widget_hide(grid_layer_);
  }
}

void CcmsDlg::OnClientSize(int width, int height) {
  if (width == grid_.client_width() && height == grid_.client_height()) return;
  DebugLog("@@ CcmsDlg::OnSize cx:%d cy:%d rect(%d %d %d %d) \n", width, height, 0, 0, width, height);
  grid_.SetClientSize(width, height);
  if (hooks_.resize_video) hooks_.resize_video(width, height, grid_.full_screen());
  if (hooks_.resize_browser) hooks_.resize_browser(width, height);
  grid_.Relayout();
  // New size requests made while GTK allocates would be lost: apply them after.
  MainQueue::Get().Post([alive = alive_, this] {
    if (alive->load()) Apply();
  });
}

void CcmsDlg::UpdateScreenSize() {
  const GdkRectangle screen = PrimaryMonitorGeometry(window_);
  grid_.SetScreenSize(screen.width, screen.height);
}

void CcmsDlg::SetSplitMode(int split) {
  OnMain([this, split] {
    grid_.SetSplitMode(split);
    Apply();
  });
}

void CcmsDlg::SetMaxMode(int index) {
  OnMain([this, index] {
    if (index < 0 || index >= kVideoWindowCount) return;
    grid_.SetMaxMode(index);
    Apply();
  });
}

void CcmsDlg::EnterMaxMode(int index) {
  OnMain([this, index] {
    if (index < 0 || index >= kVideoWindowCount) return;
    grid_.EnterMaxMode(index);
    Apply();
  });
}

void CcmsDlg::OnVideoCtrlEvent(int index, int kind) {
  OnMain([this, index, kind] {
    const GridEffects effects = grid_.OnVideoCtrlEvent(index, kind);
    for (const GridEffects::Selected& s : effects.set_selected) {
      if (CTolmarVideoCtrl* ctrl = GetVideoCtrl(s.index)) ctrl->SetSelected(s.on);
    }
    if (effects.select_win >= 0 && hooks_.select_win) hooks_.select_win(effects.select_win);
    Apply();
  });
}

void CcmsDlg::SetVideoVisible(int shown) {
  OnMain([this, shown] {
    grid_.SetVideoVisible(shown);
    Apply();
  });
}

void CcmsDlg::PostSplitByWeb(int split) {
  MainQueue::Get().Post([alive = alive_, this, split] {
    if (!alive->load()) return;
    DebugLog("WM_SPLIT_BY_WEB == message for SetSplitMode(wParam:%d)\n", split);
    grid_.SetSplitMode(split);
    Apply();
    for (int i = 0; i < kVideoWindowCount; ++i) {
      if (grid_.cells()[i].visible && ctrls_[i] != nullptr) ctrls_[i]->DrawFrame();
    }
  });
}

void CcmsDlg::PostFullScreenByKey() {
  MainQueue::Get().Post([alive = alive_, this] {
    if (alive->load()) ApplyFullScreen(true);
  });
}

void CcmsDlg::ShowMaximized() {
  OnMain([this] {
    if (window_ == nullptr) return;
    gtk_window_maximize(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
  });
}

void CcmsDlg::ShowLoadingAsync() {
  // Always posted: the box opens after the command that asked for it.
  MainQueue::Get().Post([alive = alive_, this] {
    if (alive->load()) DlgCmsLoading::Run(*CLoadingBox::GetInstance(), GTK_WINDOW(window_));
  });
}

void CcmsDlg::SetFullScreen(bool on) {
  OnMain([this, on] { ApplyFullScreen(on); });
}

void CcmsDlg::ApplyFullScreen(bool on) {
  if (on == grid_.full_screen() || window_ == nullptr) return;
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_present(window);
  UpdateScreenSize();
  const GdkRectangle screen = PrimaryMonitorGeometry(window_);
  if (on) {
    gtk_window_get_position(window, &saved_x_, &saved_y_);
    gtk_window_get_size(window, &saved_width_, &saved_height_);
    undecorated_full_screen_ = !WindowManagerDoesFullScreen(window_);
    if (undecorated_full_screen_) {
      gtk_window_set_decorated(window, FALSE);
      gtk_window_move(window, screen.x, screen.y);
      gtk_window_resize(window, screen.width, screen.height);
    } else {
      GdkDisplay* display = gtk_widget_get_display(window_);
      GdkMonitor* primary = gdk_display_get_primary_monitor(display);
      int monitor_number = 0;
      for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        if (gdk_display_get_monitor(display, i) == primary) monitor_number = i;
      }
      gtk_window_fullscreen_on_monitor(window, gtk_widget_get_screen(window_), monitor_number);
    }
  } else {
    if (undecorated_full_screen_) {
      gtk_window_set_decorated(window, TRUE);
    } else {
      gtk_window_unfullscreen(window);
    }
    gtk_window_move(window, saved_x_, saved_y_);
    gtk_window_resize(window, saved_width_, saved_height_);
  }
  full_screen_.store(on);
  grid_.SetFullScreen(on);
  Apply();
  if (hooks_.resize_video) hooks_.resize_video(grid_.client_width(), grid_.client_height(), on);
  gtk_window_present(window);
}

}  // namespace cv
