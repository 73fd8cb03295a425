// The video renderer of one video window: planar YUV pictures stretched to the
// window over a VideoDevice, with digital zoom and pan as a view transform.
//
// Display, Initialize, UnInitialize, CreateVideoSurface and DestroyVideoSurface
// run on the window's picture thread, never two at once for one renderer (the
// video window control serialises them). The zoom operations may run on any
// thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "video/overlay_store.h"
#include "video/video_device.h"

namespace cv::video {

// Shared by every renderer and video window of the process.
extern std::atomic<std::int32_t> d3dInitCount;
extern std::atomic<std::uint8_t> gpuLimitReached;

struct ZoomState {
  float zoom = 1;
  float pan_x = 0;
  float pan_y = 0;
  float previous_zoom = 1;
  std::int32_t anchor_x = 0;
  std::int32_t anchor_y = 0;
};

class D3D9RenderImpl {
 public:
  // Largest picture side a video surface is made for.
  static constexpr std::int32_t kMaxPictureSide = 8192;
  static constexpr std::uint32_t kQuadBytes = 96;
  static constexpr std::uint32_t kVertexStride = 24;

  using Sleeper = std::function<void(int milliseconds)>;

  // The device is this renderer's own; `sleep` waits after a lost device.
  explicit D3D9RenderImpl(std::unique_ptr<VideoDevice> device, Sleeper sleep = nullptr);
  virtual ~D3D9RenderImpl();
  D3D9RenderImpl(const D3D9RenderImpl&) = delete;
  D3D9RenderImpl& operator=(const D3D9RenderImpl&) = delete;

  virtual HRESULT Initialize(VideoWindow* window);
  virtual void UnInitialize();
  virtual HRESULT CheckFormatConversion(std::int32_t format);
  // 0, -1 without a device, or the failing step's result.
  virtual HRESULT CreateVideoSurface(std::int32_t width, std::int32_t height, std::int32_t format);
  virtual HRESULT DestroyVideoSurface();
  // The planes are tightly packed; 1 when nothing could be drawn.
  virtual HRESULT Display(const std::uint8_t* y, const std::uint8_t* v, const std::uint8_t* u);
  virtual void SetFlag(std::int32_t flag);
  virtual std::int32_t GetFlag();
  virtual HRESULT ReleasePixelShader();
  virtual HRESULT ReleaseVertexShader();
  // A null buffer asks only for the size. Otherwise the buffer must hold
  // buffer_size >= height x pitch bytes, or nothing is copied (E_INVALIDARG).
  virtual HRESULT CaptureRenderTarget(std::uint8_t* buffer, std::size_t buffer_size, std::int32_t* width,
                                      std::int32_t* height, std::int32_t* stride);
  virtual HRESULT CaptureVideoSurface(std::uint8_t* buffer, std::size_t buffer_size, std::int32_t* width,
                                      std::int32_t* height, std::int32_t* stride);
  virtual HRESULT RemoveOverlay(std::uint16_t id);
  virtual HRESULT ClearOverlays();

  // Zoom 1, pan (0, 0). Any thread.
  void ResetTransform();
  // Returns the new zoom, never below 1. Any thread.
  float AddZoom(float delta);
  // Keeps the picture point under the cursor in place. Any thread.
  void ZoomAt(float width, float height, std::int32_t cursor_x, std::int32_t cursor_y);
  // Any thread.
  void Pan(std::int32_t dx, std::int32_t dy);
  ZoomState GetZoomState();

  HRESULT CreateResources();
  HRESULT CreateRenderTarget(std::uint32_t width, std::uint32_t height);
  HRESULT SetupMatrices(std::uint32_t width, std::uint32_t height);
  HRESULT GetPresentParams(PresentParams* params, bool windowed);
  HRESULT FillBuffer(const std::uint8_t* y, const std::uint8_t* v, const std::uint8_t* u);
  HRESULT DrawScene();
  HRESULT Present();
  HRESULT HandleDeviceLost();

  bool HasDevice() const { return Held(Resource::kDevice); }
  bool HasVideoSurface() const { return Held(Resource::kVideoSurface); }
  std::int32_t SurfaceFormat() const { return format_; }
  const PresentParams& CurrentPresentParams() const { return present_params_; }

 private:
  bool Held(Resource r) const { return held_[static_cast<std::size_t>(r)]; }
  void SetHeld(Resource r, bool held) { held_[static_cast<std::size_t>(r)] = held; }
  void ReleaseRef(Resource r);
  HRESULT Track(HRESULT hr, Resource r);
  Size ClientSize() const;

  const std::unique_ptr<VideoDevice> device_;
  const Sleeper sleep_;
  std::array<bool, static_cast<std::size_t>(Resource::kCount)> held_{};
  DisplayMode display_mode_;
  VideoWindow* window_ = nullptr;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t format_ = 0;
  OverlayStore overlays_;
  std::int32_t flag_ = 1;
  PresentParams present_params_;

  std::mutex transform_lock_;
  ZoomState transform_;  // guarded by transform_lock_

  std::mutex init_lock_;  // held for the whole of Initialize
};

}  // namespace cv::video
