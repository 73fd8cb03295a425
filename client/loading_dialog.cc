/*
 * Shows the loading box in GTK and feeds LoadingDialogModel with timer ticks and clicks. Run
 * builds the widgets, then opens the model and starts the timers. Cancel, timeout and a close
 * request are each reported by the model first and then reach EndDialog. That destroys the window,
 * whose "destroy" handler deletes the object, so nothing may touch the box afterwards.
 */
#include "client/loading_dialog.h"

#include <utility>

#include "base/text_encoding.h"
#include "video/tl_video.h"

// Last: Xlib's macros would break the headers above.
#include <gdk/gdkx.h>

namespace cv {

namespace {

// The dialog's size at the template's font before it resizes itself: it is
// centred at that size, then moved 100 pixels up and left.
constexpr int kTemplateWidth = 331;
constexpr int kTemplateHeight = 270;

// Given to the window and the label themselves (not to the screen).
constexpr char kStyle[] =
    "window { background-color: rgb(7, 8, 10); }"
    "label { color: rgb(200, 200, 200); background-color: transparent; }";

DlgCmsLoading* Self(gpointer data) { return static_cast<DlgCmsLoading*>(data); }

// Some displays name no primary monitor, so the first one stands in. With no monitor at all the
// area stays zero.
GdkRectangle WorkArea(GtkWidget* window) {
  GdkRectangle area{0, 0, 0, 0};
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

}  // namespace

DlgCmsLoading* DlgCmsLoading::Run(CLoadingBox& state, GtkWindow* owner) {
  auto* box = new DlgCmsLoading(state);
  // The widgets must exist first: OnInitDialog changes the cancel area and starts timers that use
  // the label and the picture.
  box->Build(owner);
  box->OnInitDialog();
  return box;
}

DlgCmsLoading::DlgCmsLoading(CLoadingBox& state) : model_(state) {}

DlgCmsLoading::~DlgCmsLoading() {
  // Only the scaled frame is owned here; the widgets go with the window.
  if (frame_ != nullptr) g_object_unref(frame_);
}

void DlgCmsLoading::Build(GtkWindow* owner) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_widget_set_name(window_, kWindowName);
  gtk_window_set_title(window, "");
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_default_size(window, kWidth, kHeight);
  gtk_widget_set_size_request(window_, kWidth, kHeight);
  // With a render window known, the owner is set further down instead, on the GdkWindow, because
  // that window is not a GTK one.
  if (owner != nullptr && g_renderWnd.load() == 0) gtk_window_set_transient_for(window, owner);
  GtkWidget* layout = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window_), layout);
  picture_ = gtk_drawing_area_new();
  gtk_widget_set_size_request(picture_, kPictureSize, kPictureSize);
  // 50 pixels on either side centre the 128-pixel picture in the width of 228.
  gtk_fixed_put(GTK_FIXED(layout), picture_, 50, 20);
  // The label is the Cancel button: an invisible click area lies over it.
  cancel_area_ = gtk_event_box_new();
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(cancel_area_), FALSE);
  // Above its child, so that clicks reach this box and not the scrolled window or the label inside
  // it.
  gtk_event_box_set_above_child(GTK_EVENT_BOX(cancel_area_), TRUE);
  gtk_widget_set_size_request(cancel_area_, kWidth - 40, 40);
  // The text wraps at the area's width and what does not fit is cut off, as
  // the box keeps its size.
  GtkWidget* clip = gtk_scrolled_window_new(nullptr, nullptr);
  // The external policy shows no scroll bars and does not let the content force the size, so a
  // long text cannot stretch the box.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(clip), GTK_POLICY_EXTERNAL, GTK_POLICY_EXTERNAL);
  gtk_widget_set_size_request(clip, kWidth - 40, 40);
  label_ = gtk_label_new(kTemplateLabel);
  gtk_label_set_justify(GTK_LABEL(label_), GTK_JUSTIFY_CENTER);
  gtk_label_set_line_wrap(GTK_LABEL(label_), TRUE);
  // Breaks between words where it can, and inside a word that is too long for a line.
  gtk_label_set_line_wrap_mode(GTK_LABEL(label_), PANGO_WRAP_WORD_CHAR);
  gtk_widget_set_valign(label_, GTK_ALIGN_START);
  gtk_container_add(GTK_CONTAINER(clip), label_);
  gtk_container_add(GTK_CONTAINER(cancel_area_), clip);
  gtk_fixed_put(GTK_FIXED(layout), cancel_area_, 20, kHeight - 40);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kStyle, -1, nullptr);
  // A provider added to a style context works for that widget alone, not its children, so window
  // and label each need it.
  for (GtkWidget* styled : {window_, label_}) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(styled), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  g_object_unref(css);

  g_signal_connect(picture_, "draw", G_CALLBACK(OnDrawPicture), this);
  gtk_widget_add_events(cancel_area_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(cancel_area_, "button-release-event", G_CALLBACK(OnButtonRelease), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKeyPress), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDeleteEvent), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(OnDestroy), this);

  const GdkRectangle area = WorkArea(window_);
  // On a work area of 1920 x 1040 at the origin, x is (1920 - 331) / 2 - 100 = 694 and y is (1040
  // - 270) / 2 - 100 = 285.
  gtk_window_move(window, area.x + (area.width - kTemplateWidth) / 2 - 100,
                  area.y + (area.height - kTemplateHeight) / 2 - 100);
  // Must come before the block below: the GdkWindow it uses exists only once the window is
  // realized.
  gtk_widget_show_all(window_);

  // A child of the render window on Windows; here the render window owns it.
  if (const unsigned long render = g_renderWnd.load(); render != 0) {
    GdkDisplay* display = gtk_widget_get_display(window_);
    if (GDK_IS_X11_DISPLAY(display)) {
      // Null when the id no longer names a window; the box then stays without an owner.
      if (GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(display, render)) {
        gdk_window_set_transient_for(gtk_widget_get_window(window_), foreign);
        g_object_unref(foreign);
      }
    }
  }
}

void DlgCmsLoading::OnInitDialog() {
  const LoadingDialogModel::Opened opened = model_.Open();
  cancel_enabled_ = opened.cancel_enabled;
  gtk_widget_set_sensitive(cancel_area_, cancel_enabled_);
  // The model keeps the value within 32 signed bits, so the cast to guint loses nothing.
  if (opened.timeout_ms) timeout_timer_ = g_timeout_add(static_cast<guint>(*opened.timeout_ms), OnTimeoutTimer, this);
  // The first tick comes after one interval; until then the label shows kTemplateLabel and the
  // picture is black.
  animation_timer_ = g_timeout_add(kLoadingTickMs, OnAnimationTimer, this);
}

void DlgCmsLoading::DrawBitmapToWnd(const char* path) {
  // Read again at every tick: nothing is cached.
  GdkPixbuf* image = gdk_pixbuf_new_from_file(path, nullptr);
  if (image == nullptr) return;  // the picture stays as it was
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(image, kPictureSize, kPictureSize, GDK_INTERP_BILINEAR);
  g_object_unref(image);
  if (scaled == nullptr) return;
  // The old frame is let go only once the new one is ready, so a failed read or scaling keeps the
  // last picture.
  if (frame_ != nullptr) g_object_unref(frame_);
  frame_ = scaled;
  ++frames_drawn_;
  gtk_widget_queue_draw(picture_);
}

void DlgCmsLoading::EndDialog() {
  // The ids are zeroed here because gtk_widget_destroy below runs OnDestroy, which would otherwise
  // remove the same sources again.
  if (animation_timer_ != 0) g_source_remove(std::exchange(animation_timer_, 0));
  if (timeout_timer_ != 0) g_source_remove(std::exchange(timeout_timer_, 0));
  gtk_widget_destroy(window_);
}

void DlgCmsLoading::OnCancelClicked() {
  // The flag is checked here as well because Esc and the window's close request do not pass
  // through the cancel area, which is merely insensitive to clicks.
  if (!cancel_enabled_ || model_.closed()) return;
  model_.OnCancel();
  EndDialog();
}

gboolean DlgCmsLoading::OnAnimationTimer(gpointer self) {
  DlgCmsLoading* box = Self(self);
  const LoadingDialogModel::Tick tick = box->model_.OnTick();
  // Text and picture are refreshed even on the tick that closes the box, since EndDialog frees
  // both.
  gtk_label_set_text(GTK_LABEL(box->label_), WideToUtf8(tick.label).c_str());
  box->DrawBitmapToWnd(tick.frame_path.c_str());
  if (!tick.close) return G_SOURCE_CONTINUE;
  box->animation_timer_ = 0;  // this source ends by its result
  box->EndDialog();           // frees the box
  return G_SOURCE_REMOVE;
}

gboolean DlgCmsLoading::OnTimeoutTimer(gpointer self) {
  DlgCmsLoading* box = Self(self);
  // Zeroed so that EndDialog leaves this running source alone; the return value ends it.
  box->timeout_timer_ = 0;
  box->model_.OnTimeout();
  box->EndDialog();  // frees the box
  return G_SOURCE_REMOVE;
}

gboolean DlgCmsLoading::OnDrawPicture(GtkWidget* widget, cairo_t* cr, gpointer self) {
  // Black ground, all there is to see until a first frame has loaded.
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  if (GdkPixbuf* frame = Self(self)->frame_) {
    const int x = (gtk_widget_get_allocated_width(widget) - gdk_pixbuf_get_width(frame)) / 2;
    const int y = (gtk_widget_get_allocated_height(widget) - gdk_pixbuf_get_height(frame)) / 2;
    gdk_cairo_set_source_pixbuf(cr, frame, x, y);
    cairo_paint(cr);
  }
  return TRUE;
}

gboolean DlgCmsLoading::OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer self) {
  if (event->button == GDK_BUTTON_PRIMARY) Self(self)->OnCancelClicked();
  return TRUE;
}

gboolean DlgCmsLoading::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self) {
  // Esc is the dialog's Cancel; Enter would end it without a report, so it does nothing.
  if (event->keyval == GDK_KEY_Escape) Self(self)->OnCancelClicked();
  // The box may be freed by now, so only the event is looked at. Other keys go on to GTK.
  return event->keyval == GDK_KEY_Escape || event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
}

gboolean DlgCmsLoading::OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer self) {
  Self(self)->OnCancelClicked();
  // TRUE stops GTK from destroying the window itself, so with cancel disabled a close from the
  // window manager has no effect.
  return TRUE;
}

void DlgCmsLoading::OnDestroy(GtkWidget*, gpointer self) {
  DlgCmsLoading* box = Self(self);
  // Timers still run when the window is destroyed by something other than EndDialog; left alone,
  // they would call into the deleted box.
  if (box->animation_timer_ != 0) g_source_remove(box->animation_timer_);
  if (box->timeout_timer_ != 0) g_source_remove(box->timeout_timer_);
  delete box;
}

}  // namespace cv
