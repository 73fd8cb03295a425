// The loading box's window: a small undecorated, always-on-top dialog with a
// 12-frame animation, the page's text and, when the page allows it, a Cancel
// area over the text. It runs on the GTK main thread with GTK timers, driving
// the box's state machine (LoadingDialogModel), which reports to the page.
#pragma once

#include <gtk/gtk.h>

#include "client/loading_box.h"

namespace cv {

class DlgCmsLoading {
 public:
  static constexpr int kWidth = 228;
  static constexpr int kHeight = 208;
  static constexpr int kPictureSize = 128;
  static constexpr const char* kWindowName = "cv-loading-box";
  static constexpr const char* kTemplateLabel = "加载中……";

  // Main thread: opens a box over the state ("OnLoadingBox" goes to the
  // page). The box owns itself and is freed when its window goes, after its
  // close path has run. `owner`, when not null, is the window it stays above
  // unless the render window is known.
  static DlgCmsLoading* Run(CLoadingBox& state, GtkWindow* owner);

  DlgCmsLoading(const DlgCmsLoading&) = delete;
  DlgCmsLoading& operator=(const DlgCmsLoading&) = delete;

  // For tests, while the box is open.
  GtkWidget* window() const { return window_; }
  GtkWidget* label() const { return label_; }
  GtkWidget* cancel_area() const { return cancel_area_; }
  bool cancel_enabled() const { return cancel_enabled_; }
  int frames_drawn() const { return frames_drawn_; }
  int ticks() const { return model_.frame(); }

 private:
  explicit DlgCmsLoading(CLoadingBox& state);
  ~DlgCmsLoading();

  void Build(GtkWindow* owner);
  void OnInitDialog();
  void DrawBitmapToWnd(const char* path);
  // The three causes end here, after the model has reported the close; the
  // box is freed with its window.
  void EndDialog();
  void OnCancelClicked();

  static gboolean OnAnimationTimer(gpointer self);
  static gboolean OnTimeoutTimer(gpointer self);
  static gboolean OnDrawPicture(GtkWidget* widget, cairo_t* cr, gpointer self);
  static gboolean OnButtonRelease(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static gboolean OnKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer self);
  static gboolean OnDeleteEvent(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void OnDestroy(GtkWidget* widget, gpointer self);

  LoadingDialogModel model_;
  GtkWidget* window_ = nullptr;
  GtkWidget* picture_ = nullptr;
  GtkWidget* label_ = nullptr;
  GtkWidget* cancel_area_ = nullptr;
  GdkPixbuf* frame_ = nullptr;  // the last frame drawn, at the picture's size
  guint animation_timer_ = 0;
  guint timeout_timer_ = 0;
  bool cancel_enabled_ = false;
  int frames_drawn_ = 0;
};

}  // namespace cv
