// The device seam under the video renderer: one operation per step of a
// Direct3D 9 style device, so that the renderer's step order and failure paths
// are the same for every backend and can be scripted by a fake.
//
// One VideoDevice serves one renderer; the renderer calls it from one thread
// at a time (the window's picture thread).
#pragma once

#include <cstdint>

#include "video/matrix.h"

namespace cv::video {

using HRESULT = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT D3DERR_DEVICELOST = static_cast<HRESULT>(0x88760868u);
inline constexpr HRESULT D3DERR_DEVICENOTRESET = static_cast<HRESULT>(0x88760869u);
inline constexpr HRESULT D3DERR_INVALIDCALL = static_cast<HRESULT>(0x8876086Cu);
inline constexpr HRESULT D3DERR_NOTAVAILABLE = static_cast<HRESULT>(0x8876086Au);
inline constexpr HRESULT D3DERR_WASSTILLDRAWING = static_cast<HRESULT>(0x8876021Cu);

constexpr bool Failed(HRESULT hr) { return hr < 0; }

// Surface formats: FOURCC codes or D3DFORMAT values.
inline constexpr std::int32_t kFormatYV12 = 0x32315659;
inline constexpr std::int32_t kFormatNV12 = 0x3231564E;
inline constexpr std::int32_t kFormatYUY2 = 0x32595559;
inline constexpr std::int32_t kFormatUYVY = 0x59565955;
inline constexpr std::int32_t kFormatA8R8G8B8 = 21;
inline constexpr std::int32_t kFormatX8R8G8B8 = 22;
inline constexpr std::int32_t kFormatR5G6B5 = 23;
inline constexpr std::int32_t kFormatX1R5G5B5 = 24;

inline constexpr std::uint32_t kCreateMultithreaded = 0x4;
inline constexpr std::uint32_t kCreateSoftwareVertexProcessing = 0x20;
inline constexpr std::uint32_t kCreateHardwareVertexProcessing = 0x40;

inline constexpr std::uint32_t kUsageRenderTarget = 0x1;
inline constexpr std::uint32_t kUsageDynamicWriteOnly = 0x208;
inline constexpr std::uint32_t kLockDiscard = 0x2000;
inline constexpr std::uint32_t kLockDoNotWait = 0x4000;
inline constexpr std::uint32_t kLockReadOnlyNoSysLockNoDirty = 0x8810;
inline constexpr std::uint32_t kClearTarget = 0x1;
inline constexpr std::uint32_t kFvfXyzDiffuseTex1 = 0x142;
inline constexpr std::uint32_t kSwapEffectCopy = 3;
inline constexpr std::uint32_t kPresentFlagVideo = 0x10;

enum class Pool : std::uint32_t { kDefault = 0, kSystemMem = 2 };
enum class Filter : std::uint32_t { kNone = 0, kPoint = 1, kLinear = 2 };
enum class Transform : std::uint32_t { kView = 2, kProjection = 3, kWorld = 256 };
enum class PrimitiveType : std::uint32_t { kTriangleFan = 6 };

enum class RenderState : std::uint32_t {
  kZEnable = 7,
  kSrcBlend = 19,
  kDestBlend = 20,
  kCullMode = 22,
  kDitherEnable = 26,
  kAlphaBlendEnable = 27,
  kLighting = 137,
};
enum class TextureStageState : std::uint32_t {
  kColorOp = 1,
  kColorArg1 = 2,
  kColorArg2 = 3,
  kAlphaOp = 4,
  kAlphaArg1 = 5,
  kAlphaArg2 = 6,
};
inline constexpr std::uint32_t kCullNone = 1;
inline constexpr std::uint32_t kBlendSrcAlpha = 5;
inline constexpr std::uint32_t kBlendInvSrcAlpha = 6;
inline constexpr std::uint32_t kTopSelectArg1 = 2;
inline constexpr std::uint32_t kTopModulate = 4;
inline constexpr std::uint32_t kTaDiffuse = 0;
inline constexpr std::uint32_t kTaTexture = 2;
inline constexpr std::uint32_t kTaSpecular = 4;

// The objects a renderer holds references to. The device owns at most one of
// each; Release drops it.
enum class Resource : std::uint32_t {
  kObject,               // the Direct3D object
  kDevice,
  kVideoSurface,
  kRenderTargetSurface,  // level 0 of the render-target texture
  kRenderTargetTexture,
  kVertexBuffer,
  kVertexShader,
  kVertexShaderCompanion,
  kPixelShaderCompanion,
  kPixelShader,
  kBackBuffer,      // render target 0, from GetRenderTarget
  kCaptureSurface,  // the temporary surface of a capture
  kCount,
};

struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  std::int32_t Width() const { return right - left; }
  std::int32_t Height() const { return bottom - top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct DisplayMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t refresh_rate = 0;
  std::int32_t format = 0;
};

struct DeviceCaps {
  std::uint32_t vertex_processing_caps = 0;
};

struct SurfaceDesc {
  std::int32_t format = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct LockedRect {
  std::int32_t pitch = 0;
  std::uint8_t* bits = nullptr;
};

class VideoWindow;

struct PresentParams {
  std::uint32_t back_buffer_width = 0;
  std::uint32_t back_buffer_height = 0;
  std::int32_t back_buffer_format = 0;
  std::uint32_t back_buffer_count = 0;
  std::uint32_t multi_sample_type = 0;
  std::uint32_t multi_sample_quality = 0;
  std::uint32_t swap_effect = 0;
  VideoWindow* device_window = nullptr;
  bool windowed = false;
  bool enable_auto_depth_stencil = false;
  std::int32_t auto_depth_stencil_format = 0;
  std::uint32_t flags = 0;
  std::uint32_t refresh_rate = 0;
  std::uint32_t presentation_interval = 0;
};

// A finished picture handed from a backend's Present to the window that
// shows it. Pixels are BGRX, 4 bytes each.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // A buffer of at least height rows of `*stride` bytes that only the caller
  // touches until Publish. Returns null when the size is refused.
  virtual std::uint8_t* BeginFrame(std::int32_t width, std::int32_t height, std::int32_t* stride) = 0;
  // Shows the frame begun last at (x, y) of the window's client area.
  virtual void Publish(std::int32_t x, std::int32_t y) = 0;
};

// The native window a renderer draws into.
class VideoWindow {
 public:
  virtual ~VideoWindow() = default;
  // Any thread: the client size the window published last.
  virtual Size ClientSize() const = 0;
  // Where a backend presents; null when the window shows nothing.
  virtual FrameSink* Frames() = 0;
};

// One Direct3D 9 style device for one renderer.
class VideoDevice {
 public:
  virtual ~VideoDevice() = default;

  // Direct3D object.
  virtual bool CreateObject() = 0;
  virtual HRESULT GetAdapterDisplayMode(DisplayMode* mode) = 0;
  virtual HRESULT GetDeviceCaps(DeviceCaps* caps) = 0;
  virtual HRESULT CheckDeviceFormat(std::int32_t adapter_format, std::uint32_t usage, std::int32_t format) = 0;
  virtual HRESULT CheckDeviceFormatConversion(std::int32_t source_format, std::int32_t target_format) = 0;
  // On success *created says whether a device came out of it.
  virtual HRESULT CreateDevice(VideoWindow* focus_window, std::uint32_t behaviour_flags, const PresentParams& params,
                               bool* created) = 0;

  // Device states.
  virtual HRESULT SetRenderState(RenderState state, std::uint32_t value) = 0;
  virtual HRESULT SetTextureStageState(std::uint32_t stage, TextureStageState state, std::uint32_t value) = 0;
  virtual HRESULT SetTransform(Transform which, const Matrix4& matrix) = 0;

  // Resources.
  virtual HRESULT CreateTexture(std::uint32_t width, std::uint32_t height, std::uint32_t levels, std::uint32_t usage,
                                std::int32_t format, Pool pool) = 0;
  virtual HRESULT GetSurfaceLevel(std::uint32_t level) = 0;
  virtual HRESULT CreateVertexBuffer(std::uint32_t length, std::uint32_t usage, std::uint32_t fvf, Pool pool) = 0;
  virtual HRESULT LockVertexBuffer(std::uint32_t offset, std::uint32_t size, void** data, std::uint32_t flags) = 0;
  virtual HRESULT UnlockVertexBuffer() = 0;
  // `which` is kVideoSurface or kCaptureSurface.
  virtual HRESULT CreateOffscreenPlainSurface(Resource which, std::uint32_t width, std::uint32_t height,
                                              std::int32_t format, Pool pool) = 0;
  virtual HRESULT GetRenderTarget(std::uint32_t index) = 0;
  virtual HRESULT GetDesc(Resource surface, SurfaceDesc* desc) = 0;
  virtual HRESULT GetRenderTargetData(Resource source, Resource target) = 0;
  virtual HRESULT LockRect(Resource surface, LockedRect* locked, std::uint32_t flags) = 0;
  virtual HRESULT UnlockRect(Resource surface) = 0;
  // A null rectangle means the whole surface.
  virtual HRESULT StretchRect(Resource source, const Rect* source_rect, Resource target, const Rect* target_rect,
                              Filter filter) = 0;
  virtual void Release(Resource which) = 0;

  // Scene.
  virtual HRESULT Clear(std::uint32_t flags, std::uint32_t color, float z, std::uint32_t stencil) = 0;
  virtual HRESULT BeginScene() = 0;
  virtual HRESULT EndScene() = 0;
  virtual HRESULT SetFVF(std::uint32_t fvf) = 0;
  // The renderer never creates shaders: false selects the fixed pipeline.
  virtual HRESULT SetVertexShader(bool shader) = 0;
  virtual HRESULT SetPixelShader(bool shader) = 0;
  virtual HRESULT SetStreamSource(std::uint32_t stream, Resource buffer, std::uint32_t offset,
                                  std::uint32_t stride) = 0;
  virtual HRESULT SetTexture(std::uint32_t stage, Resource texture) = 0;
  virtual HRESULT DrawPrimitive(PrimitiveType type, std::uint32_t start_vertex, std::uint32_t primitive_count) = 0;
  // The whole back buffer into `target` of the device window's client area.
  virtual HRESULT Present(const Rect& target) = 0;
  virtual HRESULT TestCooperativeLevel() = 0;
  virtual HRESULT Reset(const PresentParams& params) = 0;
};

}  // namespace cv::video
