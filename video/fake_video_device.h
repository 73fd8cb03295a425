// A scripted VideoDevice that records every call it gets, for renderer tests.
// Test thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "video/video_device.h"

namespace cv::video {

// Tests drive this class through its public fields: they set `script`, run the code under test,
// then compare what Take returns and inspect the buffers. Method results are computed at the time
// of the call, so a script change affects the next call.
class FakeVideoDevice : public VideoDevice {
 public:
  // What the device answers; tests change it between calls.
  struct Script {
    // Keyed by the exact method name, such as "Present". An entry stays in force until it is
    // removed, so failing just one call means erasing it afterwards. CreateObject and Release do
    // not consult it.
    std::map<std::string, HRESULT> fail;  // operation name -> result of every call
    bool object = true;                   // CreateObject
    // Counts only when CreateDevice itself succeeds; a failing result clears the flag whatever
    // this says.
    bool device_created = true;           // CreateDevice's created flag
    std::uint32_t vertex_processing_caps = 1;
    std::int32_t display_format = kFormatX8R8G8B8;
    // Read when the video surface is created, so it has to be set before that to affect a lock.
    std::int32_t extra_pitch = 16;  // the locked pitch is width + this
    HRESULT present = S_OK;
    // TestCooperativeLevel returns this, unless `fail` names that operation.
    HRESULT cooperative_level = S_OK;
  };

  FakeVideoDevice() = default;

  Script script;
  // One entry per call in call order: the name, then a space and the arguments if there are any.
  std::vector<std::string> calls;
  // Sized as pitch * height * 2 and refilled with 0xEE at each successful creation, which ends the
  // validity of pointers from earlier locks.
  std::vector<std::uint8_t> video_surface;  // the bytes behind the video surface lock
  std::vector<std::uint8_t> vertex_buffer;
  // Bytes from one row to the next, padding included; 0 until a video surface has been created.
  std::int32_t video_pitch = 0;
  std::uint32_t video_height = 0;
  // Holds the last matrix set for each transform, and no entry for one that was never set.
  std::map<Transform, Matrix4> transforms;

  // The calls recorded since the last Take.
  std::vector<std::string> Take();

  bool CreateObject() override;
  HRESULT GetAdapterDisplayMode(DisplayMode* mode) override;
  HRESULT GetDeviceCaps(DeviceCaps* caps) override;
  HRESULT CheckDeviceFormat(std::int32_t adapter_format, std::uint32_t usage, std::int32_t format) override;
  HRESULT CheckDeviceFormatConversion(std::int32_t source_format, std::int32_t target_format) override;
  HRESULT CreateDevice(VideoWindow* focus_window, std::uint32_t behaviour_flags, const PresentParams& params,
                       bool* created) override;
  HRESULT SetRenderState(RenderState state, std::uint32_t value) override;
  HRESULT SetTextureStageState(std::uint32_t stage, TextureStageState state, std::uint32_t value) override;
  HRESULT SetTransform(Transform which, const Matrix4& matrix) override;
  HRESULT CreateTexture(std::uint32_t width, std::uint32_t height, std::uint32_t levels, std::uint32_t usage,
                        std::int32_t format, Pool pool) override;
  HRESULT GetSurfaceLevel(std::uint32_t level) override;
  HRESULT CreateVertexBuffer(std::uint32_t length, std::uint32_t usage, std::uint32_t fvf, Pool pool) override;
  HRESULT LockVertexBuffer(std::uint32_t offset, std::uint32_t size, void** data, std::uint32_t flags) override;
  HRESULT UnlockVertexBuffer() override;
  HRESULT CreateOffscreenPlainSurface(Resource which, std::uint32_t width, std::uint32_t height, std::int32_t format,
                                      Pool pool) override;
  HRESULT GetRenderTarget(std::uint32_t index) override;
  HRESULT GetDesc(Resource surface, SurfaceDesc* desc) override;
  HRESULT GetRenderTargetData(Resource source, Resource target) override;
  HRESULT LockRect(Resource surface, LockedRect* locked, std::uint32_t flags) override;
  HRESULT UnlockRect(Resource surface) override;
  HRESULT StretchRect(Resource source, const Rect* source_rect, Resource target, const Rect* target_rect,
                      Filter filter) override;
  void Release(Resource which) override;
  HRESULT Clear(std::uint32_t flags, std::uint32_t color, float z, std::uint32_t stencil) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT SetFVF(std::uint32_t fvf) override;
  HRESULT SetVertexShader(bool shader) override;
  HRESULT SetPixelShader(bool shader) override;
  HRESULT SetStreamSource(std::uint32_t stream, Resource buffer, std::uint32_t offset, std::uint32_t stride) override;
  HRESULT SetTexture(std::uint32_t stage, Resource texture) override;
  HRESULT DrawPrimitive(PrimitiveType type, std::uint32_t start_vertex, std::uint32_t primitive_count) override;
  HRESULT Present(const Rect& target) override;
  HRESULT TestCooperativeLevel() override;
  HRESULT Reset(const PresentParams& params) override;

 private:
  // `ok` is what the caller gets when the script has no entry for `name`; the call is logged in
  // both cases.
  HRESULT Record(const std::string& name, const std::string& args, HRESULT ok = S_OK);

  // Backs the locks of surfaces other than the video surface, at width * 4 bytes a row without
  // padding.
  std::vector<std::uint8_t> capture_;
  std::uint32_t capture_width_ = 0;
  std::uint32_t capture_height_ = 0;
};

// A window of a set client size that shows nothing.
class FakeVideoWindow : public VideoWindow {
 public:
  explicit FakeVideoWindow(Size size) : size_(size) {}
  // Takes effect at the next ClientSize call; nobody is notified, so the code under test has to
  // ask again.
  void SetSize(Size size) { size_ = size; }
  Size ClientSize() const override { return size_; }
  // Null means there is no sink to present into, so users of this window must cope without one.
  FrameSink* Frames() override { return nullptr; }

 private:
  Size size_;
};

// Returns string literals, so the pointer stays valid and must not be freed.
const char* ResourceName(Resource r);

}  // namespace cv::video
