// One native video window of the grid: a GTK widget with its own X11 window
// that shows the pictures of its renderer, the idle logo, the "Loading" text
// and a one-pixel selection frame, turns the wheel and left-button drags into
// zoom and pan, and reports clicks and double-clicks to its host.
//
// Pictures arrive on device-library threads: DisplayVideo converts there and
// only asks for a redraw. Painting and mouse input run on the GTK main thread,
// from state the other threads set atomically.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "video/click_classifier.h"
#include "video/d3d9_render_impl.h"
#include "video/presented_frames.h"
#include "video/video_ctrl_host.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace cv {

class CTolmarVideoCtrl {
 public:
  // Runs a closure on the GTK main thread, later; any thread.
  using PostToMain = std::function<void(std::function<void()>)>;

  static constexpr std::uint32_t kSelectedColour = 0x0000FF;  // COLORREF: red
  static constexpr std::uint32_t kIdleColour = 0x808080;      // grey
  static constexpr std::int32_t kSkipFlag = 255;

  // `device` defaults to the CPU backend; `post` to the process's MainQueue.
  CTolmarVideoCtrl(int index, VideoCtrlHost* host, PostToMain post = nullptr,
                   std::unique_ptr<video::VideoDevice> device = nullptr);
  ~CTolmarVideoCtrl();  // main thread
  CTolmarVideoCtrl(const CTolmarVideoCtrl&) = delete;
  CTolmarVideoCtrl& operator=(const CTolmarVideoCtrl&) = delete;

  // Main thread: makes the widget (hidden); the caller places it. The widget
  // lives as long as the control.
  GtkWidget* Create();
  GtkWidget* widget() const { return widget_; }
  // The X11 window id, 0 until the widget is realised. Any thread.
  unsigned long NativeWindowId() const { return xid_.load(); }

  // Device-library frame thread; serialised per window. `picture` is I420 of
  // w x h. 0 or the renderer's result when drawn; -1 when refused.
  int DisplayVideo(const std::uint8_t* picture, int width, int height, int flag);
  // Dispatcher thread.
  void ShowLoading();
  // Dispatcher or main thread.
  void ClearVideo();
  // Dispatcher thread: the double-click callback, then the click callback.
  void FireClickCallbacks();
  // Any thread.
  void SetSelected(int selected);
  void DrawFrame();

  // Mouse input, main thread, client coordinates. `time` is the event's.
  void OnLButtonDown(std::uint32_t time, int x, int y);
  void OnLButtonUp(std::uint32_t key_flags, int x, int y);
  void OnMouseWheel(int delta, int x, int y);
  // Main thread: the widget's new size, published for the renderer.
  void OnSizeAllocate(int width, int height);
  // Main thread: paints the window of `width` x `height`.
  void Paint(cairo_t* cr, int width, int height);

  int index() const { return index_; }
  bool selected() const { return selected_.load() != 0; }
  bool video_active() const { return video_active_.load() != 0; }
  bool loading() const { return loading_.load(); }
  video::D3D9RenderImpl& renderer() { return m_D3D; }
  std::uint32_t surface_width() const { return surface_width_; }
  std::uint32_t surface_height() const { return surface_height_; }
  video::PresentedFrames& frames() { return frames_; }
  // Pictures painted on screen so far. Main thread.
  std::uint64_t painted_pictures() const { return painted_pictures_; }

 private:
  class Window : public video::VideoWindow {
   public:
    explicit Window(CTolmarVideoCtrl* owner) : owner_(owner) {}
    video::Size ClientSize() const override;
    video::FrameSink* Frames() override { return &owner_->frames_; }

   private:
    CTolmarVideoCtrl* owner_;
  };

  // The widget behind a pending redraw; cleared when the control goes.
  struct RedrawLink {
    std::atomic<bool> pending{false};
    GtkWidget* widget = nullptr;  // main thread only
  };

  int Initialize_d3d(int width, int cut_height);
  void RequestRedraw();
  void OnPublished();
  void PaintLogo(cairo_t* cr, int width, int height);
  void OnLButtonDblClk();

  const int index_;
  VideoCtrlHost* const host_;
  PostToMain post_;
  std::atomic<int> selected_{0};
  std::atomic<int> video_active_{0};
  std::atomic<bool> loading_{false};
  std::atomic<bool> has_picture_{false};
  std::atomic<std::uint64_t> client_size_{0};  // width << 32 | height
  std::atomic<unsigned long> xid_{0};
  std::atomic<bool> realized_{false};

  Window window_{this};
  video::PresentedFrames frames_;
  video::D3D9RenderImpl m_D3D;

  std::mutex display_lock_;  // one DisplayVideo at a time
  int renderer_initialised_ = 0;      // guarded by display_lock_
  std::uint32_t surface_width_ = 0;   // guarded by display_lock_
  std::uint32_t surface_height_ = 0;  // guarded by display_lock_

  // Main thread only. The host's, or the control's own without a host.
  video::ClickClassifier own_clicks_;
  video::ClickClassifier& clicks_;
  int drag_x_ = 0;
  int drag_y_ = 0;
  GtkWidget* widget_ = nullptr;
  cairo_surface_t* logo_cache_ = nullptr;
  int logo_cache_width_ = 0;
  int logo_cache_height_ = 0;
  std::shared_ptr<RedrawLink> redraw_;
  std::uint64_t last_painted_ = 0;
  std::uint64_t painted_pictures_ = 0;
};

}  // namespace cv
