#include "video/tolmar_video_ctrl.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "base/debug_log.h"
#include "platform/main_queue.h"
#include "video/cpu_video_device.h"
#include "video/i420_planes.h"

namespace cv {

namespace {

constexpr int kWheelNotch = 100;
constexpr float kZoomStep = 0.2f;

// Windows key flags of a button message, from GDK's modifier state.
constexpr std::uint32_t kMkRButton = 0x2, kMkShift = 0x4, kMkControl = 0x8, kMkMButton = 0x10;


void SetColour(cairo_t* cr, std::uint32_t colorref) {
  cairo_set_source_rgb(cr, (colorref & 0xFF) / 255.0, ((colorref >> 8) & 0xFF) / 255.0,
                       ((colorref >> 16) & 0xFF) / 255.0);
}

CTolmarVideoCtrl* Ctrl(gpointer data) { return static_cast<CTolmarVideoCtrl*>(data); }

}  // namespace

// Unpacks what OnSizeAllocate stored. One load yields both halves, so a width is never paired with
// the height of another size.
video::Size CTolmarVideoCtrl::Window::ClientSize() const {
  const std::uint64_t packed = owner_->client_size_.load();
  return {static_cast<std::int32_t>(packed >> 32), static_cast<std::int32_t>(packed & 0xFFFFFFFFu)};
}

CTolmarVideoCtrl::CTolmarVideoCtrl(int index, VideoCtrlHost* host, PostToMain post,
                                   std::unique_ptr<video::VideoDevice> device)
    : index_(index),
      host_(host),
      post_(post ? std::move(post) : PostToMain([](std::function<void()> task) { MainQueue::Get().Post(std::move(task)); })),
      frames_([this] { OnPublished(); }),
      m_D3D(device ? std::move(device) : video::MakeCpuVideoDevice()),
      clicks_(host != nullptr ? host->clicks : own_clicks_),
      redraw_(std::make_shared<RedrawLink>()) {
  // The process's queue is made on the main thread, before a picture thread can reach it.
  if (!post) MainQueue::Get();
}

CTolmarVideoCtrl::~CTolmarVideoCtrl() {
  // A redraw closure may still be queued. It shares ownership of the link, finds null here and
  // does nothing.
  redraw_->widget = nullptr;
  if (widget_ != nullptr) {
    // Handlers go first, since destroying the widget emits signals such as "unrealize" that would
    // otherwise call into this object.
    g_signal_handlers_disconnect_by_data(widget_, this);
    gtk_widget_destroy(widget_);
    g_object_unref(widget_);
  }
  if (logo_cache_ != nullptr) cairo_surface_destroy(logo_cache_);
}

GtkWidget* CTolmarVideoCtrl::Create() {
  widget_ = gtk_drawing_area_new();
  g_object_ref_sink(widget_);
  redraw_->widget = widget_;
  gtk_widget_set_no_show_all(widget_, TRUE);
  gtk_widget_add_events(widget_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK);

  gint double_time = 400, double_distance = 5;
  g_object_get(gtk_widget_get_settings(widget_), "gtk-double-click-time", &double_time, "gtk-double-click-distance",
               &double_distance, nullptr);
  clicks_.SetLimits(static_cast<std::uint32_t>(double_time), double_distance);

  g_signal_connect(widget_, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                     GdkWindow* window = gtk_widget_get_window(w);
                     // The device library is handed a real X11 window, not a
                     // client-side one.
                     if (window != nullptr && gdk_window_ensure_native(window) && GDK_IS_X11_WINDOW(window)) {
                       Ctrl(self)->xid_.store(gdk_x11_window_get_xid(window));
                       Ctrl(self)->realized_.store(true);
                     }
                   }),
                   this);
  g_signal_connect(widget_, "unrealize", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     Ctrl(self)->realized_.store(false);
                   }),
                   this);
  g_signal_connect(widget_, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle* a, gpointer self) {
                     Ctrl(self)->OnSizeAllocate(a->width, a->height);
                   }),
                   this);
  g_signal_connect(widget_, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, gpointer self) -> gboolean {
                     Ctrl(self)->Paint(cr, gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w));
                     return TRUE;
                   }),
                   this);
  g_signal_connect(widget_, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                     // Double presses are told apart by the classifier, not by GDK.
                     if (e->type == GDK_BUTTON_PRESS && e->button == GDK_BUTTON_PRIMARY)
                       Ctrl(self)->OnLButtonDown(e->time, static_cast<int>(e->x), static_cast<int>(e->y));
                     return TRUE;
                   }),
                   this);
  g_signal_connect(widget_, "button-release-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                     if (e->button != GDK_BUTTON_PRIMARY) return TRUE;
                     std::uint32_t flags = 0;
                     if (e->state & GDK_SHIFT_MASK) flags |= kMkShift;
                     if (e->state & GDK_CONTROL_MASK) flags |= kMkControl;
                     if (e->state & GDK_BUTTON2_MASK) flags |= kMkMButton;
                     if (e->state & GDK_BUTTON3_MASK) flags |= kMkRButton;
                     Ctrl(self)->OnLButtonUp(flags, static_cast<int>(e->x), static_cast<int>(e->y));
                     return TRUE;
                   }),
                   this);
  g_signal_connect(widget_, "scroll-event", G_CALLBACK(+[](GtkWidget*, GdkEventScroll* e, gpointer self) -> gboolean {
                     int delta = 0;
                     if (e->direction == GDK_SCROLL_UP) delta = 120;
                     if (e->direction == GDK_SCROLL_DOWN) delta = -120;
                     if (delta != 0)
                       Ctrl(self)->OnMouseWheel(delta, static_cast<int>(e->x), static_cast<int>(e->y));
                     return TRUE;
                   }),
                   this);
  return widget_;
}

int CTolmarVideoCtrl::DisplayVideo(const std::uint8_t* picture, int width, int height, int flag) {
  std::lock_guard serialise(display_lock_);
  // Without an active video the picture is not looked at. The window is repainted in its idle
  // state, or -1 is returned if there is no realised window to repaint.
  if (video_active_.load() == 0) {
    DebugLog("@@ DisplayVideo noVideo!...");
    if (!realized_.load()) return -1;
    RequestRedraw();
    return 0;
  }
  // Tested before the picture, so a skipped call succeeds even with a null pointer.
  if (flag == kSkipFlag) return 0;
  // A picture the renderer cannot take fails for this window only.
  if (picture == nullptr || width <= 0 || height <= 0 || width > video::D3D9RenderImpl::kMaxPictureSide ||
      height > video::D3D9RenderImpl::kMaxPictureSide)
    return -1;
  // Rounds the height down to a multiple of 10: 1088 becomes 1080, while 1080 stays. A height
  // below 10 becomes 0 and is refused further down.
  const int cut_height = height - height % 10;
  if (static_cast<std::uint32_t>(width) != surface_width_ || static_cast<std::uint32_t>(cut_height) != surface_height_) {
    // The flag is shared by the windows. While it is set, a window that needs another surface size
    // is refused, but one whose size is unchanged goes on drawing.
    if (video::gpuLimitReached.load() != 0) return -1;
    if (cut_height <= 0) return -1;
    const int r = Initialize_d3d(width, cut_height);
    DebugLog("Initialize_d3d ret:%d d3dInitCount:%d w:%d h:%d \n", r, video::d3dInitCount.load(), width, cut_height);
    if (r < 0) {
      video::gpuLimitReached.store(1);
      return -1;
    }
  }
  // The offsets need the full height, not the cut one, because they describe how the caller's
  // buffer is laid out. V is passed before U to suit the YV12 surface, although I420 stores U
  // first.
  const video::I420Offsets at = video::I420PlaneOffsets(width, height);
  return m_D3D.Display(picture, picture + at.v, picture + at.u);
}

// Called with display_lock_ held. Sets the renderer up, afresh if it already was, and then makes a
// surface of the cut size. A negative result means failure.
int CTolmarVideoCtrl::Initialize_d3d(int width, int cut_height) {
  if (renderer_initialised_ == 0) {
    const video::HRESULT r = m_D3D.Initialize(&window_);
    if (r < 0) {
      DebugLog("m_D3D.Initialize ret:%d\n", r);
      return -1;
    }
    renderer_initialised_ = 1;
  } else {
    m_D3D.UnInitialize();
    const video::HRESULT r = m_D3D.Initialize(&window_);
    if (r < 0) {
      DebugLog("m_D3D.Initialize ret:%d after UnInitialize \n", r);
      return -1;
    }
  }
  m_D3D.DestroyVideoSurface();
  surface_width_ = static_cast<std::uint32_t>(width);
  surface_height_ = static_cast<std::uint32_t>(cut_height);
  return m_D3D.CreateVideoSurface(width, cut_height, video::kFormatYV12);
}

void CTolmarVideoCtrl::ShowLoading() {
  m_D3D.ResetTransform();
  // Opens the gate in DisplayVideo. has_picture_ is left alone, so an earlier picture stays
  // visible under the text.
  video_active_.store(1);
  loading_.store(true);
  RequestRedraw();
}

void CTolmarVideoCtrl::ClearVideo() {
  m_D3D.ResetTransform();
  video_active_.store(0);
  loading_.store(false);
  has_picture_.store(false);
  DrawFrame();
}

void CTolmarVideoCtrl::FireClickCallbacks() {
  if (host_ != nullptr && host_->onDblClick != nullptr) host_->onDblClick(index_, host_);
  if (host_ != nullptr && host_->onClick != nullptr) host_->onClick(index_, host_);
}

void CTolmarVideoCtrl::SetSelected(int selected) {
  selected_.store(selected);
  DrawFrame();
}

void CTolmarVideoCtrl::DrawFrame() { RequestRedraw(); }

void CTolmarVideoCtrl::RequestRedraw() {
  // Many requests collapse into one posted closure: whoever finds the flag already set leaves the
  // work to the closure that is still waiting.
  if (redraw_->pending.exchange(true)) return;
  post_([link = redraw_] {
    // Cleared first: a picture arriving while this paints asks again.
    link->pending.store(false);
    if (link->widget != nullptr) gtk_widget_queue_draw(link->widget);
  });
}

void CTolmarVideoCtrl::OnPublished() {
  has_picture_.store(true);
  loading_.store(false);
  RequestRedraw();
}

void CTolmarVideoCtrl::OnLButtonDown(std::uint32_t time, int x, int y) {
  if (clicks_.Press(index_, time, x, y) == video::ClickClassifier::Kind::kDoubleClick) {
    OnLButtonDblClk();
    return;
  }
  selected_.store(1);
  if (host_ != nullptr && host_->onClick != nullptr) host_->onClick(index_, host_);
  drag_x_ = x;
  drag_y_ = y;
}

void CTolmarVideoCtrl::OnLButtonDblClk() {
  selected_.store(1);
  if (host_ != nullptr && host_->onDblClick != nullptr) host_->onDblClick(index_, host_);
}

void CTolmarVideoCtrl::OnLButtonUp(std::uint32_t key_flags, int x, int y) {
  DebugLog("OnNcLButtonUp == nHitTest:%d p(%d,%d))\n", static_cast<int>(key_flags), x, y);
  // The picture moves once, on release: a press at (100, 80) released at (130, 70) pans by (30,
  // -10). The key flags serve the log alone.
  m_D3D.Pan(x - drag_x_, y - drag_y_);
}

void CTolmarVideoCtrl::OnMouseWheel(int delta, int x, int y) {
  // One scroll step arrives as 120 or -120 and passes; anything up to 100 either way is ignored.
  if (std::abs(delta) <= kWheelNotch) return;
  m_D3D.AddZoom(delta > 0 ? kZoomStep : -kZoomStep);
  const video::Size size = window_.ClientSize();
  m_D3D.ZoomAt(static_cast<float>(size.width), static_cast<float>(size.height), x, y);
}

void CTolmarVideoCtrl::OnSizeAllocate(int width, int height) {
  // Negative sizes become 0. The cast through 32 bits keeps the height from spilling into the
  // width's half: 640 x 360 is stored as 640 << 32 | 360.
  const auto w = static_cast<std::uint64_t>(static_cast<std::uint32_t>(width > 0 ? width : 0));
  const auto h = static_cast<std::uint64_t>(static_cast<std::uint32_t>(height > 0 ? height : 0));
  client_size_.store(w << 32 | h);
}

void CTolmarVideoCtrl::PaintLogo(cairo_t* cr, int width, int height) {
  GdkPixbuf* logo = host_ != nullptr ? host_->logo : nullptr;
  if (logo == nullptr || width <= 0 || height <= 0) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    return;
  }
  // Scaling is done once per window size and reused by later paints. The cache is keyed by size
  // alone, so it relies on the host keeping the same logo.
  if (logo_cache_ == nullptr || logo_cache_width_ != width || logo_cache_height_ != height) {
    if (logo_cache_ != nullptr) cairo_surface_destroy(logo_cache_);
    logo_cache_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* c = cairo_create(logo_cache_);
    // Each axis has its own factor, so the logo fills the window without keeping its proportions:
    // 200 x 100 in 400 x 300 is scaled by 2 and 3.
    cairo_scale(c, static_cast<double>(width) / gdk_pixbuf_get_width(logo),
                static_cast<double>(height) / gdk_pixbuf_get_height(logo));
    gdk_cairo_set_source_pixbuf(c, logo, 0, 0);
    // The edges take the edge pixels, not a fade to black.
    cairo_pattern_set_extend(cairo_get_source(c), CAIRO_EXTEND_PAD);
    cairo_paint(c);
    cairo_destroy(c);
    logo_cache_width_ = width;
    logo_cache_height_ = height;
  }
  cairo_set_source_surface(cr, logo_cache_, 0, 0);
  cairo_paint(cr);
}

void CTolmarVideoCtrl::Paint(cairo_t* cr, int width, int height) {
  const bool active = video_active_.load() != 0;
  const video::PresentedFrames::Frame* frame = active && has_picture_.load() ? frames_.Latest() : nullptr;
  if (frame != nullptr) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    // The surface borrows the frame's pixels instead of copying them. It is used as a source and
    // only read, which is why const can be cast away.
    cairo_surface_t* picture = cairo_image_surface_create_for_data(
        const_cast<unsigned char*>(frame->pixels.data()), CAIRO_FORMAT_RGB24, frame->width, frame->height,
        frame->stride);
    cairo_set_source_surface(cr, picture, frame->x, frame->y);
    cairo_rectangle(cr, frame->x, frame->y, frame->width, frame->height);
    cairo_fill(cr);
    cairo_surface_destroy(picture);
    // An expose or a selection change can paint the same frame again; comparing numbers keeps the
    // count to new pictures.
    if (frame->number != last_painted_) {
      last_painted_ = frame->number;
      ++painted_pictures_;
    }
  } else {
    PaintLogo(cr, width, height);
  }
  if (active && loading_.load()) {
    cairo_save(cr);
    cairo_rectangle(cr, 10, 10, 120, 16);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 13);
    cairo_font_extents_t extents;
    cairo_font_extents(cr, &extents);
    // Cairo places text by its baseline, so the ascent is added to put the top of the letters at y
    // = 10.
    cairo_move_to(cr, 10, 10 + extents.ascent);
    cairo_show_text(cr, "Loading");
    cairo_restore(cr);
  }
  // The frame lies in the border that the presented picture leaves free.
  SetColour(cr, selected_.load() != 0 ? kSelectedColour : kIdleColour);
  cairo_set_line_width(cr, 1);
  // The half-pixel inset puts the one-pixel line on whole pixels: at width 100 it runs from 0.5 to
  // 99.5 and fills columns 0 and 99 without blur.
  cairo_rectangle(cr, 0.5, 0.5, width - 1, height - 1);
  cairo_stroke(cr);
}

}  // namespace cv
