/*
 * Renders one window's pictures by copying raw planes into a video surface, stretching that onto a
 * render-target texture and drawing the texture as a quad under the zoom and pan matrix. Display
 * drives each picture through FillBuffer, DrawScene and Present, and rebuilds the device through
 * UnInitialize and Initialize when none is held. Initialize must succeed before surfaces can be
 * made, and CreateVideoSurface must follow before pictures can be shown. The held_ flags record
 * which device objects exist, so releases can be repeated. Zoom and pan have their own lock
 * because other threads change them while the picture thread draws.
 */
#include "video/d3d9_render_impl.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "base/debug_log.h"

namespace cv::video {

// Goes up only when Initialize succeeds in full, and down in UnInitialize, where it stops at zero.
std::atomic<std::int32_t> d3dInitCount{0};
std::atomic<std::uint8_t> gpuLimitReached{0};

namespace {

// The literal is above the largest signed 32-bit value, so it is cast to become a negative failure
// code.
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

// Zoom above this counts as zoomed for AddZoom and ZoomAt, above the second
// for Pan; for a 32-bit zoom both mean "greater than 1".
constexpr double kZoomedThreshold = 1.0000000000001;
// The next 32-bit float above 1 is about 1.00000012, which is still greater than this, so the
// smallest possible zoom step counts as zoomed.
constexpr double kPanThreshold = 1.0000001;

// The field order must match kFvfXyzDiffuseTex1: position, then diffuse colour, then one texture
// coordinate pair. That is 12 + 4 + 8 = 24 bytes, the stride given to SetStreamSource.
struct QuadVertex {
  float x, y, z;
  std::uint32_t colour;
  float u, v;
};
static_assert(sizeof(QuadVertex) == D3D9RenderImpl::kVertexStride);

// The log lines show plane addresses in 32 bits, as they always have.
unsigned Low32(const void* p) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p)); }

void RealSleep(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// Chroma samples across one side of a 4:2:0 picture: an odd side keeps its
// last half-covered sample, as every converter reads it.
constexpr std::size_t ChromaSide(std::size_t luma_side) { return (luma_side + 1) / 2; }

// Copies `rows` rows of `row_bytes` from a tightly packed plane to rows `pitch` apart.
void CopyPlane(std::uint8_t* dest, std::size_t pitch, const std::uint8_t* source, std::size_t row_bytes,
               std::size_t rows) {
  // The source advances by row_bytes and the destination by pitch, so padding at the end of a
  // destination row is left untouched. row_bytes must not exceed pitch, or rows would overlap.
  for (std::size_t r = 0; r < rows; ++r) std::memcpy(dest + r * pitch, source + r * row_bytes, row_bytes);
}

}  // namespace

// An empty Sleeper is replaced by the real one, so HandleDeviceLost can call sleep_ without a
// check.
D3D9RenderImpl::D3D9RenderImpl(std::unique_ptr<VideoDevice> device, Sleeper sleep)
    : device_(std::move(device)), sleep_(sleep ? std::move(sleep) : Sleeper(RealSleep)) {
  ResetTransform();
}

D3D9RenderImpl::~D3D9RenderImpl() {
  // Walks every flag, including the back buffer and capture surface that UnInitialize does not
  // list. The device_ member is still alive here because members are destroyed after this body.
  for (std::size_t r = 0; r < held_.size(); ++r) ReleaseRef(static_cast<Resource>(r));
  overlays_.Clear();
}

// Does nothing for a resource that is not held, so cleanup paths may name objects that were never
// created or are already gone.
void D3D9RenderImpl::ReleaseRef(Resource r) {
  if (!Held(r)) return;
  device_->Release(r);
  SetHeld(r, false);
}

// Marks the resource as held only when the call that made it succeeded, and passes the result on.
// A failure leaves the flag as it was, so nothing is released that was not obtained.
HRESULT D3D9RenderImpl::Track(HRESULT hr, Resource r) {
  if (!Failed(hr)) SetHeld(r, true);
  return hr;
}

// Without a window the size is the default Size.
Size D3D9RenderImpl::ClientSize() const { return window_ != nullptr ? window_->ClientSize() : Size{}; }

HRESULT D3D9RenderImpl::Initialize(VideoWindow* window) {
  // Taken before transform_lock_, which ResetTransform locks next. Code that holds transform_lock_
  // must therefore not call Initialize, or two threads could deadlock.
  std::lock_guard hold(init_lock_);
  ResetTransform();
  window_ = window;

  if (!device_->CreateObject()) {
    DebugLog("Initialize Direct3DCreate9 Failed\n");
    return E_FAIL;
  }
  // Marked at once, so that a failure in a later step still leaves the object to be released by
  // UnInitialize or the destructor.
  SetHeld(Resource::kObject, true);

  // Must come before GetPresentParams and CreateResources, which take the back buffer and texture
  // format from display_mode_.
  HRESULT hr = device_->GetAdapterDisplayMode(&display_mode_);
  if (Failed(hr)) {
    DebugLog("Initialize GetAdapterDisplayMode Failed:%d \n", hr);
    return E_FAIL;
  }
  DeviceCaps caps;
  hr = device_->GetDeviceCaps(&caps);
  if (Failed(hr)) {
    DebugLog("Initialize GetDeviceCaps Failed:%d \n", hr);
    return E_FAIL;
  }
  // Any vertex processing capability selects hardware processing; zero falls back to software.
  const std::uint32_t flags = kCreateMultithreaded | (caps.vertex_processing_caps != 0
                                                          ? kCreateHardwareVertexProcessing
                                                          : kCreateSoftwareVertexProcessing);
  hr = GetPresentParams(&present_params_, true);
  if (Failed(hr)) {
    DebugLog("Initialize GetPresentParams Failed:%d \n", hr);
    return E_FAIL;
  }
  bool created = false;
  // Success is checked twice: by the result and by the created flag, since a call can report
  // success without giving a device.
  hr = device_->CreateDevice(window_, flags, present_params_, &created);
  if (Failed(hr)) {
    DebugLog("Initialize CreateDevice Failed:%d \n", hr);
    return E_FAIL;
  }
  if (!created) {
    DebugLog("Initialize CreateDevice Failed:m_pDevice == NULL \n");
    return E_FAIL;
  }
  // Has to be set before CreateResources, because CreateRenderTarget and SetupMatrices refuse to
  // run while HasDevice is false.
  SetHeld(Resource::kDevice, true);

  hr = CreateResources();
  if (Failed(hr)) {
    DebugLog("Initialize CreateResources Failed:%d\n", hr);
    return hr;
  }
  d3dInitCount.fetch_add(1);
  return hr;
}

// Rebuilds the parameters from the window's current client size and the display format. Present
// later compares the window with the size stored here to notice a resize.
HRESULT D3D9RenderImpl::GetPresentParams(PresentParams* params, bool windowed) {
  *params = PresentParams{};
  const Size client = ClientSize();
  // A negative side becomes 0 before the unsigned conversion; otherwise -1 would turn into
  // 4294967295.
  params->back_buffer_width = static_cast<std::uint32_t>(client.width > 0 ? client.width : 0);
  params->back_buffer_height = static_cast<std::uint32_t>(client.height > 0 ? client.height : 0);
  params->back_buffer_format = display_mode_.format;
  params->back_buffer_count = 1;
  // In Direct3D 9 a present limited to a rectangle needs the copy swap effect, which allows a
  // single back buffer. Present passes such a rectangle.
  params->swap_effect = kSwapEffectCopy;
  params->device_window = window_;
  params->windowed = windowed;
  params->flags = kPresentFlagVideo;
  return S_OK;
}

// Sets the fixed drawing state and then builds the objects sized to the back buffer. Render states
// do not survive a device reset, so HandleDeviceLost runs this again after one.
HRESULT D3D9RenderImpl::CreateResources() {
  // The quad is flat and drawn in order, so culling, depth testing and lighting are all switched
  // off.
  device_->SetRenderState(RenderState::kCullMode, kCullNone);
  device_->SetRenderState(RenderState::kZEnable, 0);
  device_->SetRenderState(RenderState::kLighting, 0);
  device_->SetRenderState(RenderState::kDitherEnable, 1);
  device_->SetRenderState(RenderState::kAlphaBlendEnable, 1);
  device_->SetRenderState(RenderState::kSrcBlend, kBlendSrcAlpha);
  device_->SetRenderState(RenderState::kDestBlend, kBlendInvSrcAlpha);

  // Colour comes straight from the texture, so the second colour argument has no effect. Alpha is
  // texture alpha times vertex alpha, and the quad's vertices are fully opaque, which leaves the
  // texture's alpha unchanged.
  device_->SetTextureStageState(0, TextureStageState::kColorOp, kTopSelectArg1);
  device_->SetTextureStageState(0, TextureStageState::kColorArg1, kTaTexture);
  device_->SetTextureStageState(0, TextureStageState::kColorArg2, kTaSpecular);
  device_->SetTextureStageState(0, TextureStageState::kAlphaOp, kTopModulate);
  device_->SetTextureStageState(0, TextureStageState::kAlphaArg1, kTaTexture);
  device_->SetTextureStageState(0, TextureStageState::kAlphaArg2, kTaDiffuse);

  const HRESULT hr = CreateRenderTarget(present_params_.back_buffer_width, present_params_.back_buffer_height);
  if (Failed(hr)) return hr;
  return SetupMatrices(present_params_.back_buffer_width, present_params_.back_buffer_height);
}

// Makes the texture that DrawScene stretches the picture into, its surface, and the quad that
// shows it. On failure, objects already made stay marked as held for a later release.
HRESULT D3D9RenderImpl::CreateRenderTarget(std::uint32_t width, std::uint32_t height) {
  if (!HasDevice()) {
    DebugLog("CreateRenderTarget return:m_pDevice == NULL \n");
    return E_FAIL;
  }
  HRESULT hr = Track(device_->CreateTexture(width, height, 1, kUsageRenderTarget, display_mode_.format, Pool::kDefault),
                     Resource::kRenderTargetTexture);
  if (Failed(hr)) return hr;
  // StretchRect writes to a surface while SetTexture reads a texture, so level 0 of the same
  // texture is held separately.
  hr = Track(device_->GetSurfaceLevel(0), Resource::kRenderTargetSurface);
  if (Failed(hr)) return hr;
  hr = Track(device_->CreateVertexBuffer(kQuadBytes, kUsageDynamicWriteOnly, kFvfXyzDiffuseTex1, Pool::kDefault),
             Resource::kVertexBuffer);
  if (Failed(hr)) return hr;

  void* data = nullptr;
  // Offset 0 and size 0 lock the whole buffer. Discard is allowed because all 96 bytes are
  // rewritten below.
  hr = device_->LockVertexBuffer(0, 0, &data, kLockDiscard);
  if (Failed(hr)) return hr;
  const auto w = static_cast<float>(width);
  const auto h = static_cast<float>(height);
  // Corners run clockwise from the top left in pixels, so a triangle fan of two triangles covers
  // the window. Texture coordinates run from 0 to 1, mapping the whole texture onto it.
  const QuadVertex quad[4] = {
      {0, 0, 0, 0xFFFFFFFFu, 0, 0},
      {w, 0, 0, 0xFFFFFFFFu, 1, 0},
      {w, h, 0, 0xFFFFFFFFu, 1, 1},
      {0, h, 0, 0xFFFFFFFFu, 0, 1},
  };
  static_assert(sizeof quad == kQuadBytes);
  std::memcpy(data, quad, sizeof quad);
  return device_->UnlockVertexBuffer();
}

HRESULT D3D9RenderImpl::SetupMatrices(std::uint32_t width, std::uint32_t height) {
  // Bottom is the height and top is 0, so one unit is one pixel and y grows downwards, as in
  // window coordinates. At 640 x 480, the point (640, 480) is the bottom right corner.
  const Matrix4 projection =
      MatrixOrthoOffCenterLH(0, static_cast<float>(width), static_cast<float>(height), 0, 0, 1);
  const Matrix4 identity = MatrixIdentity();
  if (!HasDevice()) return E_FAIL;
  HRESULT hr = device_->SetTransform(Transform::kProjection, projection);
  if (Failed(hr)) return hr;
  hr = device_->SetTransform(Transform::kWorld, identity);
  if (Failed(hr)) return hr;
  // The identity view is only a starting value; DrawScene replaces it with zoom and pan for each
  // picture.
  return device_->SetTransform(Transform::kView, identity);
}

HRESULT D3D9RenderImpl::CreateVideoSurface(std::int32_t width, std::int32_t height, std::int32_t format) {
  // Stored before any check, so a call made without a device still leaves the size for Display to
  // use when it builds the device again.
  width_ = width;
  height_ = height;
  format_ = format;
  if (!HasDevice()) {
    DebugLog("CreateVideoSurface m_pDevice ==  NULL \n");
    return -1;
  }
  // Both sides must lie in 1 to 8192. This also keeps the unsigned conversions below from seeing a
  // negative value.
  if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide) return D3DERR_INVALIDCALL;
  const HRESULT hr = Track(device_->CreateOffscreenPlainSurface(Resource::kVideoSurface, static_cast<std::uint32_t>(width),
                                                               static_cast<std::uint32_t>(height), format, Pool::kDefault),
                           Resource::kVideoSurface);
  return Failed(hr) ? hr : S_OK;
}

HRESULT D3D9RenderImpl::DestroyVideoSurface() {
  ReleaseRef(Resource::kVideoSurface);
  return S_OK;
}

// Releases the device objects but keeps the window, present parameters and picture size, which
// Display and Present need to start again. Overlays are kept as well.
void D3D9RenderImpl::UnInitialize() {
  std::int32_t count = d3dInitCount.load();
  // A failed exchange reloads count, so the loop retries with the fresh value and ends once it is
  // zero or the decrement succeeds. A plain decrement could go below zero when two renderers stop
  // together.
  while (count > 0 && !d3dInitCount.compare_exchange_weak(count, count - 1)) {
  }
  gpuLimitReached.store(0);
  for (Resource r : {Resource::kObject, Resource::kDevice, Resource::kVideoSurface, Resource::kRenderTargetSurface,
                     Resource::kRenderTargetTexture, Resource::kVertexBuffer, Resource::kVertexShader,
                     Resource::kVertexShaderCompanion, Resource::kPixelShaderCompanion, Resource::kPixelShader})
    ReleaseRef(r);
}

// Expects the planes in the order Y, V, U. For NV12 the interleaved chroma arrives in v and u is
// not needed; packed formats use y alone.
HRESULT D3D9RenderImpl::Display(const std::uint8_t* y, const std::uint8_t* v, const std::uint8_t* u) {
  if (y == nullptr) return E_POINTER;
  if (format_ == kFormatNV12 && v == nullptr) return E_POINTER;
  if (format_ == kFormatYV12 && (v == nullptr || u == nullptr)) return E_POINTER;

  if (!HasDevice()) {
    UnInitialize();
    Initialize(present_params_.device_window);
    // 1 is a positive result, not a failure code, so callers must compare with it to learn that
    // nothing was drawn.
    if (!HasDevice()) return 1;
    const HRESULT hr = CreateVideoSurface(width_, height_, kFormatYV12);
    DebugLog("##Display  CreateVideoSurface hr:%d\n", hr);
  }
  if (!HasDevice() || !HasVideoSurface()) return 1;

  // The result is not used: if the surface cannot be locked, the scene is drawn from what the
  // surface already holds.
  FillBuffer(y, v, u);
  const HRESULT hr = DrawScene();
  if (Failed(hr)) return hr;
  return Present();
}

HRESULT D3D9RenderImpl::FillBuffer(const std::uint8_t* y, const std::uint8_t* v, const std::uint8_t* u) {
  if (!HasVideoSurface()) return -1;
  LockedRect locked;
  // Does not wait for a busy surface; the call fails instead, and the picture thread is not held
  // up.
  const HRESULT hr = device_->LockRect(Resource::kVideoSurface, &locked, kLockDoNotWait);
  if (Failed(hr)) return hr;

  // 64-bit offsets: a pitch times a height can pass 2^31 for the largest surfaces.
  const auto w = static_cast<std::size_t>(width_ > 0 ? width_ : 0);
  const auto h = static_cast<std::size_t>(height_ > 0 ? height_ : 0);
  const auto pitch = static_cast<std::size_t>(locked.pitch > 0 ? locked.pitch : 0);
  std::uint8_t* bits = locked.bits;
  switch (format_) {
    case kFormatYV12: {
      CopyPlane(bits, pitch, y, w, h);
      // With w 5, h 3 and pitch 8, luma fills 24 bytes, so V starts at 24. Chroma is 3 x 2 samples
      // at pitch 4, so U starts at 24 + 4 * 2 = 32.
      std::uint8_t* v_dest = bits + pitch * h;
      CopyPlane(v_dest, pitch / 2, v, ChromaSide(w), ChromaSide(h));
      CopyPlane(v_dest + (pitch / 2) * ChromaSide(h), pitch / 2, u, ChromaSide(w), ChromaSide(h));
      break;
    }
    case kFormatNV12:
      DebugLog("##FillBuffer NV12 d3drect.Pitch:%d (w:%d h:%d) pY:%x pV:%x pU:%x \n", locked.pitch, width_, height_,
               Low32(y), Low32(v), Low32(u));
      CopyPlane(bits, pitch, y, w, h);
      // V and U samples share a row here, so the pitch is the full one and a row has two bytes per
      // chroma sample: a width of 5 gives 6 bytes, not 5.
      CopyPlane(bits + pitch * h, pitch, v, 2 * ChromaSide(w), ChromaSide(h));
      break;
    case kFormatYUY2:
    case kFormatUYVY:
    case kFormatA8R8G8B8:
    case kFormatX8R8G8B8:
    case kFormatR5G6B5:
    case kFormatX1R5G5B5:
      DebugLog("##FillBuffer ARGB d3drect.Pitch:%d (w:%d h:%d) pY:%x pV:%x pU:%x \n", locked.pitch, width_, height_,
               Low32(y), Low32(v), Low32(u));
      std::memcpy(bits, y, pitch * h);
      break;
    default:
      break;
  }
  return device_->UnlockRect(Resource::kVideoSurface);
}

// Draws the scene into the back buffer without showing it; Present does that. The order is clear,
// view matrix, texture refresh, quad, overlays.
HRESULT D3D9RenderImpl::DrawScene() {
  if (!HasDevice()) return -1;
  device_->Clear(kClearTarget, 0xFF000000u, 1.0f, 0);
  const Size client = ClientSize();
  // One copy is taken for the whole picture, so zoom and pan belong together even if another
  // thread changes them meanwhile.
  const ZoomState t = GetZoomState();
  // Scaling comes first and translation second, so a point lands at x * zoom + pan_x and the pan
  // is in window pixels. With zoom 2 and pan -100, x = 50 lands at 0.
  device_->SetTransform(Transform::kView,
                        MatrixMultiply(MatrixScaling(t.zoom, t.zoom, 1), MatrixTranslation(t.pan_x, t.pan_y, 0)));

  // The texture is refreshed before the quad is drawn from it, so the scene
  // shows the picture just filled in.
  const Rect target{0, 0, client.width, client.height};
  device_->StretchRect(Resource::kVideoSurface, nullptr, Resource::kRenderTargetSurface, &target, Filter::kLinear);

  HRESULT hr = device_->BeginScene();
  if (Failed(hr)) return hr;
  // Grouped in a lambda so that whichever step fails, the single check after it ends the scene.
  // BeginScene must be paired with EndScene or the next BeginScene fails.
  const auto draw_quad = [&] {
    HRESULT r = device_->SetFVF(kFvfXyzDiffuseTex1);
    if (Failed(r)) return r;
    r = device_->SetVertexShader(Held(Resource::kVertexShader));
    if (Failed(r)) return r;
    r = device_->SetPixelShader(Held(Resource::kPixelShader));
    if (Failed(r)) return r;
    r = device_->SetStreamSource(0, Resource::kVertexBuffer, 0, kVertexStride);
    if (Failed(r)) return r;
    r = device_->SetTexture(0, Resource::kRenderTargetTexture);
    if (Failed(r)) return r;
    return device_->DrawPrimitive(PrimitiveType::kTriangleFan, 0, 2);
  };
  hr = draw_quad();
  if (Failed(hr)) {
    device_->EndScene();
    return hr;
  }
  // Drawn after the quad and before EndScene, so overlays lie on top of the picture.
  overlays_.DrawAll();
  return device_->EndScene();
}

HRESULT D3D9RenderImpl::Present() {
  Size client = ClientSize();
  // Compared in 64 bits because one side is signed and the other unsigned; in 32 bits a width of
  // -1 would equal 4294967295.
  if (static_cast<std::int64_t>(client.width) != present_params_.back_buffer_width ||
      static_cast<std::int64_t>(client.height) != present_params_.back_buffer_height) {
    DebugLog("##Present  reInitialize\n");
    UnInitialize();
    // A new window size means a new device, since the back buffer and render target are sized when
    // they are made. Initialize also sets zoom and pan back to their defaults.
    Initialize(window_);
    if (!HasDevice()) return 1;
    const HRESULT hr = CreateVideoSurface(width_, height_, kFormatYV12);
    DebugLog("##Present  CreateVideoSurface hr:%d\n", hr);
    client = Size{static_cast<std::int32_t>(present_params_.back_buffer_width),
                  static_cast<std::int32_t>(present_params_.back_buffer_height)};
  }
  // Leaves out a one pixel border: a 640 x 480 window gives the rectangle (1, 1, 639, 479).
  const Rect target{1, 1, client.width - 1, client.height - 1};
  const HRESULT hr = device_->Present(target);
  if (!Failed(hr)) return hr;
  const HRESULT level = HandleDeviceLost();
  // A present that failed is never reported as a success.
  return Failed(level) ? level : hr;
}

HRESULT D3D9RenderImpl::HandleDeviceLost() {
  // The result is kept and returned as it was before any repair, so even after a successful reset
  // Present reports this picture as failed.
  const HRESULT level = device_->TestCooperativeLevel();
  if (level == D3DERR_DEVICENOTRESET) {
    // A reset is accepted only once the default-pool objects are gone; they
    // are made again afterwards so that pictures come back.
    for (Resource r : {Resource::kVideoSurface, Resource::kRenderTargetSurface, Resource::kRenderTargetTexture,
                       Resource::kVertexBuffer})
      ReleaseRef(r);
    if (!Failed(device_->Reset(present_params_))) {
      CreateResources();
      CreateVideoSurface(width_, height_, format_);
    }
  } else if (level == D3DERR_DEVICELOST) {
    // A lost device cannot be reset yet, so the wait keeps the picture thread from retrying in a
    // tight loop.
    sleep_(25);
  }
  return level;
}

// Needs only the object, not a device, but relies on display_mode_ from Initialize. The format
// must first be supported by the adapter, then be convertible to the display format.
HRESULT D3D9RenderImpl::CheckFormatConversion(std::int32_t format) {
  if (!Held(Resource::kObject)) return E_FAIL;
  const HRESULT hr = device_->CheckDeviceFormat(display_mode_.format, 0, format);
  if (Failed(hr)) return hr;
  return device_->CheckDeviceFormatConversion(format, display_mode_.format);
}

void D3D9RenderImpl::SetFlag(std::int32_t flag) { flag_ = flag; }
std::int32_t D3D9RenderImpl::GetFlag() { return flag_; }

HRESULT D3D9RenderImpl::ReleasePixelShader() {
  ReleaseRef(Resource::kPixelShaderCompanion);
  ReleaseRef(Resource::kPixelShader);
  return S_OK;
}

HRESULT D3D9RenderImpl::ReleaseVertexShader() {
  ReleaseRef(Resource::kVertexShader);
  ReleaseRef(Resource::kVertexShaderCompanion);
  return S_OK;
}

namespace {

// Copies a locked capture surface into the caller's buffer.
HRESULT CopyLocked(VideoDevice& device, std::uint32_t rows, std::uint8_t* buffer, std::size_t buffer_size,
                   std::int32_t* stride) {
  LockedRect locked;
  HRESULT hr = device.LockRect(Resource::kCaptureSurface, &locked, kLockReadOnlyNoSysLockNoDirty);
  if (Failed(hr)) return hr;
  // Counts whole rows with their padding, so the caller needs pitch times rows, not width times
  // pixel size. A pitch of 7680 and 1080 rows need 8294400 bytes.
  const std::size_t bytes = static_cast<std::size_t>(locked.pitch > 0 ? locked.pitch : 0) * rows;
  const bool fits = bytes <= buffer_size;
  if (fits) std::memcpy(buffer, locked.bits, bytes);
  // Written even when the buffer is too small, so the caller can work out the size to try again
  // with.
  if (stride != nullptr) *stride = locked.pitch;
  hr = device.UnlockRect(Resource::kCaptureSurface);
  // The surface is unlocked on both paths, and a buffer that is too small outranks the unlock
  // result.
  return fits ? hr : E_INVALIDARG;
}

}  // namespace

HRESULT D3D9RenderImpl::CaptureRenderTarget(std::uint8_t* buffer, std::size_t buffer_size, std::int32_t* width,
                                            std::int32_t* height, std::int32_t* stride) {
  if (!HasDevice()) return E_FAIL;
  HRESULT hr = Track(device_->GetRenderTarget(0), Resource::kBackBuffer);
  if (Failed(hr)) return hr;
  // Every exit after this point goes through here. ReleaseRef skips what is not held, so it also
  // works before the capture surface exists.
  const auto done = [&](HRESULT result) {
    ReleaseRef(Resource::kCaptureSurface);
    ReleaseRef(Resource::kBackBuffer);
    return result;
  };
  SurfaceDesc desc;
  hr = device_->GetDesc(Resource::kBackBuffer, &desc);
  if (Failed(hr)) return done(hr);
  if (width != nullptr) *width = static_cast<std::int32_t>(desc.width);
  if (height != nullptr) *height = static_cast<std::int32_t>(desc.height);
  if (buffer == nullptr) {
    // Assumes four bytes per pixel. The copying path reports the real pitch of the locked surface
    // instead, which can be larger.
    if (stride != nullptr) *stride = static_cast<std::int32_t>(desc.width * 4);
    return done(S_OK);
  }
  // GetRenderTargetData copies only into a system memory surface of the same size and format, so
  // all three come from the back buffer's description.
  hr = Track(device_->CreateOffscreenPlainSurface(Resource::kCaptureSurface, desc.width, desc.height, desc.format,
                                                  Pool::kSystemMem),
             Resource::kCaptureSurface);
  if (Failed(hr)) return done(hr);
  hr = device_->GetRenderTargetData(Resource::kBackBuffer, Resource::kCaptureSurface);
  if (Failed(hr)) return done(hr);
  return done(CopyLocked(*device_, desc.height, buffer, buffer_size, stride));
}

HRESULT D3D9RenderImpl::CaptureVideoSurface(std::uint8_t* buffer, std::size_t buffer_size, std::int32_t* width,
                                            std::int32_t* height, std::int32_t* stride) {
  // The size comes from the last CreateVideoSurface call, so a query with a null buffer works
  // without a device.
  if (width != nullptr) *width = width_;
  if (height != nullptr) *height = height_;
  if (buffer == nullptr) {
    if (stride != nullptr) *stride = width_ * 4;
    return S_OK;
  }
  if (!HasDevice() || !HasVideoSurface()) return E_FAIL;
  const auto done = [&](HRESULT result) {
    ReleaseRef(Resource::kCaptureSurface);
    return result;
  };
  // StretchRect needs a default pool destination, unlike the copy in CaptureRenderTarget. Using
  // the display format makes the stretch convert the picture from its video format.
  HRESULT hr = Track(device_->CreateOffscreenPlainSurface(Resource::kCaptureSurface, static_cast<std::uint32_t>(width_),
                                                          static_cast<std::uint32_t>(height_), display_mode_.format,
                                                          Pool::kDefault),
                     Resource::kCaptureSurface);
  if (Failed(hr)) return done(hr);
  hr = device_->StretchRect(Resource::kVideoSurface, nullptr, Resource::kCaptureSurface, nullptr, Filter::kLinear);
  if (Failed(hr)) return done(hr);
  return done(CopyLocked(*device_, static_cast<std::uint32_t>(height_), buffer, buffer_size, stride));
}

HRESULT D3D9RenderImpl::RemoveOverlay(std::uint16_t id) {
  if (!overlays_.IsEmpty()) overlays_.Remove(id);
  return S_OK;
}

HRESULT D3D9RenderImpl::ClearOverlays() {
  overlays_.Clear();
  return S_OK;
}

void D3D9RenderImpl::ResetTransform() {
  std::lock_guard hold(transform_lock_);
  transform_ = ZoomState{};
}

float D3D9RenderImpl::AddZoom(float delta) {
  std::lock_guard hold(transform_lock_);
  // Only the zoom changes here; previous_zoom stays behind so that ZoomAt, called next, can see
  // how far the zoom moved.
  transform_.zoom = transform_.zoom + delta;
  if (transform_.zoom < 1.0) transform_.zoom = 1;
  // At zoom 1 the picture fills the window exactly, so any leftover pan would push part of it out
  // of view.
  if (transform_.zoom <= kZoomedThreshold) transform_.pan_x = transform_.pan_y = 0;
  return transform_.zoom;
}

void D3D9RenderImpl::ZoomAt(float width, float height, std::int32_t cursor_x, std::int32_t cursor_y) {
  std::lock_guard hold(transform_lock_);
  ZoomState& t = transform_;
  if (t.zoom <= kZoomedThreshold) return;
  const float dz = t.zoom - t.previous_zoom;
  const auto cx = static_cast<float>(cursor_x);
  const auto cy = static_cast<float>(cursor_y);
  // Width cancels out, leaving pan - dz * (cx - pan) / previous_zoom. Going from zoom 1 to 2 with
  // the cursor at 100 and pan 0 gives -100, and the point at 100 lands at 2 * 100 - 100 = 100,
  // where it was.
  t.pan_x = t.pan_x - width * dz * ((cx - t.pan_x) / (width * t.previous_zoom));
  t.pan_y = t.pan_y - height * dz * ((cy - t.pan_y) / (height * t.previous_zoom));
  // Makes a second call at the same zoom leave the pan alone, because dz is then 0.
  t.previous_zoom = t.zoom;
  t.anchor_x = cursor_x;
  t.anchor_y = cursor_y;
}

void D3D9RenderImpl::Pan(std::int32_t dx, std::int32_t dy) {
  // Moves beyond 100 either way are cut towards zero to a multiple of 100, and smaller ones pass
  // unchanged: 250 becomes 200, -250 becomes -200 and 99 stays 99.
  const auto whole_hundreds = [](std::int32_t d) { return d > 100 || d < -100 ? d - d % 100 : d; };
  std::lock_guard hold(transform_lock_);
  transform_.pan_x = transform_.pan_x + static_cast<float>(whole_hundreds(dx));
  transform_.pan_y = transform_.pan_y + static_cast<float>(whole_hundreds(dy));
  if (transform_.zoom <= kPanThreshold) transform_.pan_x = transform_.pan_y = 0;
}

ZoomState D3D9RenderImpl::GetZoomState() {
  std::lock_guard hold(transform_lock_);
  return transform_;
}

}  // namespace cv::video
