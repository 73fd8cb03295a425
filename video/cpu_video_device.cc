/*
 * Carries out a small set of Direct3D 9 style calls in system memory, with libyuv doing most of
 * the pixel work. A picture goes from the locked video surface into the texture by StretchRect,
 * into the back buffer by DrawPrimitive and to the window's FrameSink by Present. Clears and
 * stretches are only noted at first: pending_clear_, pending_stretch_ and texture_in_back_buffer_
 * say what is still owed, and it has to be settled before the planes concerned are read or
 * replaced. Drawing works only between BeginScene and EndScene, presenting only outside them.
 */
#include "video/cpu_video_device.h"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "video/cpu_scalers.h"

namespace cv::video {

namespace {

// Largest side of any buffer this device makes.
constexpr std::uint32_t kMaxSide = 16384;
// Largest side of the zoomed quad; beyond it the scene stays black.
constexpr double kMaxQuadSide = 65536;

// A plane can exist without bytes, as it does for a window of zero size, so code that touches
// pixels tests bytes and not just exists. A format of 0 marks a plane that was never made or has
// been dropped.
struct Plane {
  std::vector<std::uint8_t> bytes;
  std::int32_t format = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t pitch = 0;
  bool exists = false;

  void Drop() { *this = Plane{}; }
  std::uint8_t* Row(std::uint32_t y) { return bytes.data() + static_cast<std::size_t>(pitch) * y; }
};

// Both formats lie in memory as B, G, R and a fourth byte, the order libyuv calls ARGB, so one set
// of calls serves both.
bool IsBgrx(std::int32_t format) { return format == kFormatX8R8G8B8 || format == kFormatA8R8G8B8; }

// The answer 0 also means that the format is unsupported. For YV12 and NV12 only the luma plane is
// counted.
std::int32_t BytesPerPixel(std::int32_t format) {
  switch (format) {
    case kFormatA8R8G8B8:
    case kFormatX8R8G8B8: return 4;
    case kFormatR5G6B5:
    case kFormatX1R5G5B5:
    case kFormatYUY2:
    case kFormatUYVY: return 2;
    case kFormatYV12:
    case kFormatNV12: return 1;
    default: return 0;
  }
}

// Allocates a plane of the format, black: video black for YUV, zero for RGB.
bool MakePlane(Plane* p, std::uint32_t width, std::uint32_t height, std::int32_t format) {
  const std::int32_t bpp = BytesPerPixel(format);
  // Refusal comes before the first write, so a plane that already existed keeps its contents.
  if (bpp == 0 || width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return false;
  p->format = format;
  p->width = width;
  p->height = height;
  // 32-byte luma rows keep libyuv on its vector paths, the chroma pitch being
  // half of it; RGB rows stay tight, as the captures report width x 4.
  const std::uint32_t row = width * static_cast<std::uint32_t>(bpp);
  // A YV12 row of 322 pixels gets a pitch of 352, while a BGRX row of 100 pixels stays at 400
  // bytes.
  p->pitch = static_cast<std::int32_t>(bpp == 4 ? row : (row + 31) & ~31u);
  const std::size_t pitch = static_cast<std::size_t>(p->pitch);
  const std::size_t luma = pitch * height;
  // Room for the chroma rows of an odd height too.
  const std::size_t size = (format == kFormatYV12 || format == kFormatNV12) ? luma + pitch * ((height + 1) / 2) + pitch
                                                                             : luma;
  // A 320 x 241 YV12 plane takes 320 * 241 bytes of luma and 320 * 122 more: V and U need 2 * 160
  // * 121 of these, which leaves one row spare.
  p->bytes.assign(size, 0);
  switch (format) {
    case kFormatYV12:
    case kFormatNV12:
      std::memset(p->bytes.data(), 16, luma);
      std::memset(p->bytes.data() + luma, 128, size - luma);
      break;
    case kFormatYUY2:
    case kFormatUYVY: {
      // YUY2 puts luma in the even bytes and UYVY in the odd ones, so the pair of 16 and 128 is
      // swapped between them.
      const std::uint8_t pair[2] = {format == kFormatYUY2 ? std::uint8_t{16} : std::uint8_t{128},
                                    format == kFormatYUY2 ? std::uint8_t{128} : std::uint8_t{16}};
      for (std::size_t i = 0; i < size; ++i) p->bytes[i] = pair[i % 2];
      break;
    }
    default:
      break;
  }
  p->exists = true;
  return true;
}

// The chroma planes of a YV12 surface: V, then U, each (height + 1) / 2 rows
// of half the pitch, so that an odd height keeps its last chroma row.
const std::uint8_t* Yv12V(const Plane& s) { return s.bytes.data() + static_cast<std::size_t>(s.pitch) * s.height; }
const std::uint8_t* Yv12U(const Plane& s) {
  return Yv12V(s) + static_cast<std::size_t>(s.pitch / 2) * ((s.height + 1) / 2);
}

// Converts the whole of a plane of any supported format to BGRX.
bool ToBgrx(const Plane& s, std::uint8_t* dest, int dest_stride) {
  const int w = static_cast<int>(s.width);
  const int h = static_cast<int>(s.height);
  const std::uint8_t* bits = s.bytes.data();
  const int pitch = s.pitch;
  switch (s.format) {
    case kFormatYV12:
      // libyuv expects U before V, whereas the surface stores V first; swapping the two would
      // exchange red and blue tints.
      return libyuv::I420ToARGB(bits, pitch, Yv12U(s), pitch / 2, Yv12V(s), pitch / 2, dest, dest_stride, w, h) == 0;
    case kFormatNV12:
      // NV12 keeps U and V interleaved in one plane right after the luma, so its rows have the
      // full pitch and not half of it.
      return libyuv::NV12ToARGB(bits, pitch, bits + static_cast<std::size_t>(pitch) * s.height, pitch, dest, dest_stride,
                                w, h) == 0;
    case kFormatYUY2: return libyuv::YUY2ToARGB(bits, pitch, dest, dest_stride, w, h) == 0;
    case kFormatUYVY: return libyuv::UYVYToARGB(bits, pitch, dest, dest_stride, w, h) == 0;
    case kFormatA8R8G8B8:
    case kFormatX8R8G8B8: return libyuv::ARGBCopy(bits, pitch, dest, dest_stride, w, h) == 0;
    case kFormatR5G6B5: return libyuv::RGB565ToARGB(bits, pitch, dest, dest_stride, w, h) == 0;
    case kFormatX1R5G5B5: return libyuv::ARGB1555ToARGB(bits, pitch, dest, dest_stride, w, h) == 0;
    default: return false;
  }
}

// Holds one instance of each resource. window_ is a borrowed pointer that Present follows, so the
// window must live until kDevice is released.
class CpuVideoDevice final : public VideoDevice {
 public:
  bool CreateObject() override { return true; }

  HRESULT GetAdapterDisplayMode(DisplayMode* mode) override {
    *mode = DisplayMode{};
    mode->format = kFormatX8R8G8B8;
    return S_OK;
  }

  HRESULT GetDeviceCaps(DeviceCaps* caps) override {
    caps->vertex_processing_caps = 0;
    return S_OK;
  }

  HRESULT CheckDeviceFormat(std::int32_t adapter_format, std::uint32_t, std::int32_t format) override {
    if (!IsBgrx(adapter_format)) return D3DERR_NOTAVAILABLE;
    return BytesPerPixel(format) != 0 ? S_OK : D3DERR_NOTAVAILABLE;
  }

  HRESULT CheckDeviceFormatConversion(std::int32_t source_format, std::int32_t target_format) override {
    // Only BGRX is a possible target, because ToBgrx is the one conversion there is.
    return BytesPerPixel(source_format) != 0 && IsBgrx(target_format) ? S_OK : D3DERR_NOTAVAILABLE;
  }

  HRESULT CreateDevice(VideoWindow* focus_window, std::uint32_t, const PresentParams& params, bool* created) override {
    *created = false;
    if (focus_window == nullptr || params.device_window == nullptr) return D3DERR_INVALIDCALL;
    const HRESULT hr = MakeBackBuffer(params);
    if (Failed(hr)) return hr;
    // Set after the back buffer has been made: if the first creation fails, window_ stays null and
    // Present refuses to run.
    window_ = params.device_window;
    *created = true;
    return S_OK;
  }

  // Render and texture stage states are accepted without effect: DrawPrimitive copies the scaled
  // texture as it is, without blending or lighting.
  HRESULT SetRenderState(RenderState, std::uint32_t) override { return S_OK; }
  HRESULT SetTextureStageState(std::uint32_t, TextureStageState, std::uint32_t) override { return S_OK; }

  // The matrices are only stored here and multiplied at each DrawPrimitive, so they may be set in
  // any order before it.
  HRESULT SetTransform(Transform which, const Matrix4& matrix) override {
    switch (which) {
      case Transform::kView: view_ = matrix; break;
      case Transform::kWorld: world_ = matrix; break;
      case Transform::kProjection: projection_ = matrix; break;
    }
    return S_OK;
  }

  HRESULT CreateTexture(std::uint32_t width, std::uint32_t height, std::uint32_t levels, std::uint32_t,
                        std::int32_t format, Pool) override {
    if (levels != 1 || !IsBgrx(format)) return D3DERR_INVALIDCALL;
    // The new texture starts black. With the flag left up, BackBufferChanges could later copy the
    // old picture over it.
    texture_in_back_buffer_ = false;
    if (width == 0 || height == 0) {
      // An empty window: a texture with nothing in it.
      texture_ = Plane{};
      texture_.format = format;
      texture_.exists = true;
      return S_OK;
    }
    return MakePlane(&texture_, width, height, format) ? S_OK : E_OUTOFMEMORY;
  }

  // The texture and its surface share one plane. This call only raises the flag that lets PlaneOf
  // hand it out; before that, a StretchRect into the surface fails.
  HRESULT GetSurfaceLevel(std::uint32_t level) override {
    if (level != 0 || !texture_.exists) return D3DERR_INVALIDCALL;
    texture_surface_ = true;
    return S_OK;
  }

  HRESULT CreateVertexBuffer(std::uint32_t length, std::uint32_t, std::uint32_t, Pool) override {
    vertices_.assign(length, 0);
    return S_OK;
  }

  // The pointer leads straight into vertices_, so unlocking has nothing to copy back. It is void
  // after the next CreateVertexBuffer or a release of the buffer.
  HRESULT LockVertexBuffer(std::uint32_t offset, std::uint32_t, void** data, std::uint32_t) override {
    if (vertices_.empty() || offset >= vertices_.size()) return D3DERR_INVALIDCALL;
    *data = vertices_.data() + offset;
    return S_OK;
  }

  HRESULT UnlockVertexBuffer() override { return vertices_.empty() ? D3DERR_INVALIDCALL : S_OK; }

  HRESULT CreateOffscreenPlainSurface(Resource which, std::uint32_t width, std::uint32_t height, std::int32_t format,
                                      Pool) override {
    // A stretch noted earlier still needs the old picture, so it is carried out before the surface
    // is replaced.
    if (which == Resource::kVideoSurface) MaterialiseStretch();
    Plane* p = PlaneOf(which);
    if (p == nullptr || (which != Resource::kVideoSurface && which != Resource::kCaptureSurface))
      return D3DERR_INVALIDCALL;
    return MakePlane(p, width, height, format) ? S_OK : D3DERR_INVALIDCALL;
  }

  HRESULT GetRenderTarget(std::uint32_t index) override {
    return index == 0 && back_buffer_.format != 0 ? S_OK : D3DERR_NOTAVAILABLE;
  }

  HRESULT GetDesc(Resource surface, SurfaceDesc* desc) override {
    const Plane* p = PlaneOf(surface);
    if (p == nullptr || p->format == 0) return D3DERR_INVALIDCALL;
    *desc = SurfaceDesc{p->format, p->width, p->height};
    return S_OK;
  }

  HRESULT GetRenderTargetData(Resource source, Resource target) override {
    if (source == Resource::kBackBuffer) FlushClear();
    if (source == Resource::kRenderTargetSurface) SettleTexture();
    const Plane* s = PlaneOf(source);
    Plane* t = PlaneOf(target);
    // The data is copied, never scaled or converted, so both planes must agree in size and format.
    if (s == nullptr || t == nullptr || !s->exists || !t->exists || s->width != t->width || s->height != t->height ||
        s->format != t->format)
      return D3DERR_INVALIDCALL;
    if (s->width > 0) libyuv::ARGBCopy(s->bytes.data(), s->pitch, t->bytes.data(), t->pitch, static_cast<int>(s->width),
                                       static_cast<int>(s->height));
    return S_OK;
  }

  HRESULT LockRect(Resource surface, LockedRect* locked, std::uint32_t) override {
    // The caller is about to write the next picture; a stretch that was noted for the present one
    // must read it before that.
    if (surface == Resource::kVideoSurface) MaterialiseStretch();
    if (surface == Resource::kRenderTargetSurface) SettleTexture();
    // The caller may write the back buffer.
    if (surface == Resource::kBackBuffer) FlushClear(), BackBufferChanges();
    Plane* p = PlaneOf(surface);
    // A plane of zero size exists but has no memory to hand out, so locking it fails.
    if (p == nullptr || !p->exists || p->bytes.empty()) return D3DERR_INVALIDCALL;
    locked->pitch = p->pitch;
    locked->bits = p->bytes.data();
    return S_OK;
  }

  // LockRect gave out the plane's own memory, so there is nothing to write back and only the
  // surface is checked.
  HRESULT UnlockRect(Resource surface) override {
    const Plane* p = PlaneOf(surface);
    return p != nullptr && p->exists ? S_OK : D3DERR_INVALIDCALL;
  }

  HRESULT StretchRect(Resource source, const Rect* source_rect, Resource target, const Rect* target_rect,
                      Filter filter) override;

  void Release(Resource which) override {
    if (which == Resource::kVideoSurface) MaterialiseStretch();
    if (which == Resource::kRenderTargetTexture || which == Resource::kRenderTargetSurface)
      pending_stretch_ = texture_in_back_buffer_ = false;
    // The texture's picture may exist in the back buffer alone; it is copied out before the buffer
    // is dropped below.
    if (which == Resource::kDevice) BackBufferChanges();
    if (which == Resource::kDevice) pending_clear_ = false;
    switch (which) {
      case Resource::kDevice:
        back_buffer_.Drop();
        window_ = nullptr;
        break;
      case Resource::kRenderTargetTexture: texture_.Drop(); break;
      case Resource::kRenderTargetSurface: texture_surface_ = false; break;
      case Resource::kVertexBuffer: vertices_.clear(); break;
      case Resource::kVideoSurface: video_.Drop(); break;
      case Resource::kCaptureSurface: capture_.Drop(); break;
      default: break;
    }
  }

  // Deferred: a quad that covers the whole back buffer makes it needless.
  HRESULT Clear(std::uint32_t flags, std::uint32_t colour, float, std::uint32_t) override {
    // Without the target flag, or with an empty back buffer, there is nothing to paint, and that
    // counts as success.
    if ((flags & kClearTarget) == 0 || back_buffer_.bytes.empty()) return S_OK;
    pending_clear_ = true;
    clear_colour_ = colour;
    return S_OK;
  }

  HRESULT BeginScene() override {
    if (in_scene_) return D3DERR_INVALIDCALL;
    in_scene_ = true;
    return S_OK;
  }

  HRESULT EndScene() override {
    if (!in_scene_) return D3DERR_INVALIDCALL;
    in_scene_ = false;
    return S_OK;
  }

  HRESULT SetFVF(std::uint32_t fvf) override { return fvf == kFvfXyzDiffuseTex1 ? S_OK : D3DERR_INVALIDCALL; }
  HRESULT SetVertexShader(bool shader) override { return shader ? D3DERR_INVALIDCALL : S_OK; }
  HRESULT SetPixelShader(bool shader) override { return shader ? D3DERR_INVALIDCALL : S_OK; }

  // The stride is 12 bytes of position, 4 of colour and 8 of texture coordinates, the layout
  // DrawPrimitive relies on when it steps from vertex to vertex.
  HRESULT SetStreamSource(std::uint32_t stream, Resource buffer, std::uint32_t, std::uint32_t stride) override {
    return stream == 0 && buffer == Resource::kVertexBuffer && stride == 24 ? S_OK : D3DERR_INVALIDCALL;
  }

  HRESULT SetTexture(std::uint32_t stage, Resource texture) override {
    return stage == 0 && texture == Resource::kRenderTargetTexture ? S_OK : D3DERR_INVALIDCALL;
  }

  HRESULT DrawPrimitive(PrimitiveType type, std::uint32_t start_vertex, std::uint32_t count) override;
  HRESULT Present(const Rect& target) override;
  HRESULT TestCooperativeLevel() override { return S_OK; }
  // Remakes only the back buffer. The window, the other surfaces and the matrices stay as they
  // are.
  HRESULT Reset(const PresentParams& params) override { return MakeBackBuffer(params); }

 private:
  // Gives null for resources without pixels, and for the texture's surface until GetSurfaceLevel
  // has been called. It settles nothing, so callers that need current pixels must do that
  // themselves.
  Plane* PlaneOf(Resource r) {
    switch (r) {
      case Resource::kVideoSurface: return &video_;
      case Resource::kRenderTargetSurface: return texture_surface_ ? &texture_ : nullptr;
      case Resource::kBackBuffer: return &back_buffer_;
      case Resource::kCaptureSurface: return &capture_;
      default: return nullptr;
    }
  }

  // Stretches the whole of `s` into rectangle `r` of `t` (a BGRX plane).
  HRESULT Stretch(const Plane& s, Plane* t, const Rect& r, Filter filter);

  void FlushClear() {
    if (!pending_clear_) return;
    pending_clear_ = false;
    if (back_buffer_.bytes.empty()) return;
    // Painting the clear colour would destroy a picture that the texture still has to fetch from
    // the back buffer, so that copy comes first.
    BackBufferChanges();
    libyuv::ARGBRect(back_buffer_.bytes.data(), back_buffer_.pitch, 0, 0, static_cast<int>(back_buffer_.width),
                     static_cast<int>(back_buffer_.height), clear_colour_);
  }

  // The texture is filled from the video surface only when something reads
  // it; a quad drawn one to one takes the picture straight from the surface.
  void MaterialiseStretch() {
    if (!pending_stretch_) return;
    // Lowered whatever follows: if the video surface or the texture's surface has gone, the
    // stretch is dropped and not tried again.
    pending_stretch_ = false;
    if (video_.exists && texture_surface_) Stretch(video_, &texture_, stretch_rect_, stretch_filter_);
  }

  // After a quad drawn one to one, the back buffer holds exactly what the
  // texture would: the texture is copied from it only when read, or before
  // the back buffer changes. The next scene's StretchRect usually makes the
  // copy needless.
  void SettleTexture() {
    // At most one of the two calls does any work. StretchRect lowers texture_in_back_buffer_ when
    // it notes a stretch, and the one-to-one draw lowers pending_stretch_ when it raises the other
    // flag, so the two are never up together.
    MaterialiseStretch();
    BackBufferChanges();
  }
  // Has to run before anything writes to, resizes or drops the back buffer; afterwards the
  // texture's picture would be lost.
  void BackBufferChanges() {
    if (!texture_in_back_buffer_) return;
    texture_in_back_buffer_ = false;
    if (texture_.width == back_buffer_.width && texture_.height == back_buffer_.height && !texture_.bytes.empty() &&
        !back_buffer_.bytes.empty())
      libyuv::ARGBCopy(back_buffer_.bytes.data(), back_buffer_.pitch, texture_.bytes.data(), texture_.pitch,
                       static_cast<int>(texture_.width), static_cast<int>(texture_.height));
  }

  HRESULT MakeBackBuffer(const PresentParams& params) {
    if (!IsBgrx(params.back_buffer_format)) return D3DERR_INVALIDCALL;
    BackBufferChanges();
    // A window of zero size still gets a back buffer, one without bytes. Clear and DrawPrimitive
    // then succeed and paint nothing, and Present publishes no frame.
    if (params.back_buffer_width == 0 || params.back_buffer_height == 0) {
      back_buffer_ = Plane{};
      back_buffer_.format = params.back_buffer_format;
      back_buffer_.exists = true;
      return S_OK;
    }
    return MakePlane(&back_buffer_, params.back_buffer_width, params.back_buffer_height, params.back_buffer_format)
               ? S_OK
               : E_OUTOFMEMORY;
  }

  VideoWindow* window_ = nullptr;
  Plane back_buffer_;
  Plane texture_;
  bool texture_surface_ = false;
  Plane video_;
  Plane capture_;
  std::vector<std::uint8_t> vertices_;
  // Both scratch buffers are kept between pictures, so pictures of a steady size cause no new
  // allocation.
  std::vector<std::uint8_t> scratch_;
  std::vector<std::uint8_t> scratch_yuv_;
  PlaneShrinker shrinker_;
  // Each grower keeps the tables of a single geometry. One for filling the texture and one for the
  // zoomed quad keeps the two uses from throwing out each other's tables on every picture.
  ArgbGrower grower_;
  ArgbGrower zoom_grower_;
  NearestArgbScaler nearest_;
  // The back buffer still has to be filled with clear_colour_.
  bool pending_clear_ = false;
  std::uint32_t clear_colour_ = 0;
  // The texture still has to receive video_, stretched into stretch_rect_ with stretch_filter_.
  bool pending_stretch_ = false;
  // The texture's own bytes are out of date and its picture is in the back buffer.
  bool texture_in_back_buffer_ = false;
  Rect stretch_rect_;
  Filter stretch_filter_ = Filter::kLinear;
  Matrix4 world_ = MatrixIdentity();
  Matrix4 view_ = MatrixIdentity();
  Matrix4 projection_ = MatrixIdentity();
  bool in_scene_ = false;
};

HRESULT CpuVideoDevice::StretchRect(Resource source, const Rect* source_rect, Resource target, const Rect* target_rect,
                                    Filter filter) {
  Plane* s = PlaneOf(source);
  Plane* t = PlaneOf(target);
  // Only the whole of a source can be stretched, and only into a BGRX plane; a source rectangle is
  // refused, not ignored.
  if (s == nullptr || t == nullptr || !s->exists || !t->exists || source_rect != nullptr || !IsBgrx(t->format))
    return D3DERR_INVALIDCALL;
  const Rect whole{0, 0, static_cast<std::int32_t>(t->width), static_cast<std::int32_t>(t->height)};
  const Rect r = target_rect != nullptr ? *target_rect : whole;
  // Stretch writes to the rectangle without clipping, so one that reaches outside the target by
  // even a pixel is turned away here.
  if (r.left < 0 || r.top < 0 || r.Width() <= 0 || r.Height() <= 0 || r.right > whole.right || r.bottom > whole.bottom)
    return D3DERR_INVALIDCALL;
  if (s->width == 0 || s->height == 0 || BytesPerPixel(s->format) == 0) return D3DERR_INVALIDCALL;
  if (source == Resource::kVideoSurface && target == Resource::kRenderTargetSurface) {
    // Only a part of the texture is replaced: the rest must be there first.
    if (!(r == whole)) SettleTexture();
    // Either the whole old picture is about to be replaced, or it has just been fetched above, so
    // no copy from the back buffer is owed.
    texture_in_back_buffer_ = false;
    pending_stretch_ = true;
    stretch_rect_ = r;
    stretch_filter_ = filter;
    return S_OK;
  }
  if (source == Resource::kRenderTargetSurface || target == Resource::kRenderTargetSurface) SettleTexture();
  // A clear noted earlier has to be painted now; later it would wipe out the picture stretched
  // here.
  if (target == Resource::kBackBuffer) FlushClear(), BackBufferChanges();
  return Stretch(*s, t, r, filter);
}

// There are three ways: equal sizes are converted straight into the target, a YV12 picture that
// loses area is scaled plane by plane and then converted, and the rest is converted in full and
// then scaled.
HRESULT CpuVideoDevice::Stretch(const Plane& source, Plane* t, const Rect& r, Filter filter) {
  const Plane* s = &source;
  const int sw = static_cast<int>(s->width);
  const int sh = static_cast<int>(s->height);
  const int dw = r.Width();
  const int dh = r.Height();
  std::uint8_t* dest = t->Row(static_cast<std::uint32_t>(r.top)) + static_cast<std::size_t>(r.left) * 4;
  const auto mode = filter == Filter::kLinear ? libyuv::kFilterBilinear : libyuv::kFilterNone;
  if (sw == dw && sh == dh) return ToBgrx(*s, dest, t->pitch) ? S_OK : D3DERR_INVALIDCALL;

  // Compares areas, in 64 bits so that the products cannot overflow. 1920 x 1080 into 640 x 360
  // goes this way, as 230400 is less than 2073600.
  if (s->format == kFormatYV12 && static_cast<std::int64_t>(dw) * dh < static_cast<std::int64_t>(sw) * sh) {
    // Shrinking: scale the planes first, so that only the small picture is converted.
    const int cw = (dw + 1) / 2;
    // Chroma sides round up so that an odd edge keeps its colour: a 641 x 361 target has chroma
    // planes of 321 x 181.
    const int ch = (dh + 1) / 2;
    scratch_yuv_.resize(static_cast<std::size_t>(dw) * dh + 2 * static_cast<std::size_t>(cw) * ch);
    std::uint8_t* y = scratch_yuv_.data();
    std::uint8_t* u = y + static_cast<std::size_t>(dw) * dh;
    std::uint8_t* v = u + static_cast<std::size_t>(cw) * ch;
    const std::uint8_t* sy = s->bytes.data();
    const std::uint8_t* sv = Yv12V(*s);
    const std::uint8_t* su = Yv12U(*s);
    const int scw = (sw + 1) / 2;
    const int sch = (sh + 1) / 2;
    const auto plane = [&](const std::uint8_t* from, int from_stride, int fw, int fh, std::uint8_t* to, int tw,
                           int th) {
      // The shrinker only does bilinear filtering, so point sampling goes directly to libyuv, as
      // do the geometries for which the shrinker answers false.
      if (mode != libyuv::kFilterBilinear || !shrinker_.Scale(from, from_stride, fw, fh, to, tw, tw, th))
        libyuv::ScalePlane(from, from_stride, fw, fh, to, tw, tw, th, mode);
    };
    plane(sy, s->pitch, sw, sh, y, dw, dh);
    plane(su, s->pitch / 2, scw, sch, u, cw, ch);
    plane(sv, s->pitch / 2, scw, sch, v, cw, ch);
    return libyuv::I420ToARGB(y, dw, u, cw, v, cw, dest, t->pitch, dw, dh) == 0 ? S_OK : D3DERR_INVALIDCALL;
  }

  const std::size_t stride = static_cast<std::size_t>(sw) * 4;
  scratch_.resize(stride * static_cast<std::size_t>(sh));
  if (!ToBgrx(*s, scratch_.data(), static_cast<int>(stride))) return D3DERR_INVALIDCALL;
  // The grower answers false for a geometry it does not handle, and ARGBScale then does the same
  // job.
  if (mode == libyuv::kFilterBilinear &&
      grower_.Scale(scratch_.data(), static_cast<int>(stride), sw, sh, dest, t->pitch, dw, dh, 0, 0, dw, dh))
    return S_OK;
  return libyuv::ARGBScale(scratch_.data(), static_cast<int>(stride), sw, sh, dest, t->pitch, dw, dh, mode) == 0
             ? S_OK
             : D3DERR_INVALIDCALL;
}

HRESULT CpuVideoDevice::DrawPrimitive(PrimitiveType type, std::uint32_t start_vertex, std::uint32_t count) {
  // The one shape drawn: the quad as a fan of two triangles, axis-aligned
  // under a scale-and-translate view.
  if (!in_scene_ || type != PrimitiveType::kTriangleFan || count != 2 ||
      vertices_.size() < (start_vertex + 4) * std::size_t{24})
    return D3DERR_INVALIDCALL;
  // With an empty window or texture there is nothing to draw; the call succeeds so that the scene
  // can go on.
  if (back_buffer_.bytes.empty() || texture_.bytes.empty()) return S_OK;

  const Matrix4 m = MatrixMultiply(MatrixMultiply(world_, view_), projection_);
  // Takes a vertex to pixels. In a back buffer 800 wide, x = -1, 0 and 1 become 0, 400 and 800; y
  // is turned over, because 1 is the top in device coordinates and row 0 is the top in memory.
  const auto corner = [&](std::uint32_t i) {
    float xyz[3];
    // The vertices are raw bytes, so the floats are copied out and not read through a cast
    // pointer. Colour and texture coordinates are not used.
    std::memcpy(xyz, vertices_.data() + (start_vertex + i) * std::size_t{24}, sizeof xyz);
    const Vec4 p = TransformPoint(Vec4{xyz[0], xyz[1], xyz[2], 1}, m);
    // Normalised device coordinates to back-buffer pixels.
    return std::pair{(p.x / p.w + 1) * 0.5 * back_buffer_.width, (1 - p.y / p.w) * 0.5 * back_buffer_.height};
  };
  // Vertices 0 and 2 of the fan are opposite corners, enough to fix an axis-aligned rectangle.
  // Taking the smaller and larger values below makes it valid whichever corner comes first.
  const auto [x0, y0] = corner(0);
  const auto [x1, y1] = corner(2);
  const double left = std::min(x0, x1), right = std::max(x0, x1);
  const double top = std::min(y0, y1), bottom = std::max(y0, y1);
  // Written as a negated test so that a NaN, which a w of 0 can produce, fails the comparison and
  // leaves here too.
  if (!(right - left < kMaxQuadSide && bottom - top < kMaxQuadSide)) return S_OK;

  const auto ox = static_cast<std::int64_t>(std::lround(left));
  const auto oy = static_cast<std::int64_t>(std::lround(top));
  const auto qw = static_cast<std::int64_t>(std::lround(right - left));
  const auto qh = static_cast<std::int64_t>(std::lround(bottom - top));
  // The part of the quad inside the back buffer, in quad coordinates.
  const std::int64_t cx0 = std::max<std::int64_t>(0, -ox);
  const std::int64_t cy0 = std::max<std::int64_t>(0, -oy);
  // For a 1600 x 1200 quad at (-400, -300) over an 800 x 600 back buffer, x runs from 400 to
  // min(1600, 800 + 400) = 1200 and y from 300 to 900, which is exactly the visible part.
  const std::int64_t cx1 = std::min<std::int64_t>(qw, static_cast<std::int64_t>(back_buffer_.width) - ox);
  const std::int64_t cy1 = std::min<std::int64_t>(qh, static_cast<std::int64_t>(back_buffer_.height) - oy);
  const bool covers = cx0 == 0 && cy0 == 0 && ox <= 0 && oy <= 0 && ox + qw >= back_buffer_.width &&
                     oy + qh >= back_buffer_.height;
  if (covers)
    pending_clear_ = false;
  else
    FlushClear();
  // The quad lies wholly outside the back buffer; the clear has already been painted, so the
  // background is right.
  if (cx1 <= cx0 || cy1 <= cy0) return S_OK;

  // One to one: the picture goes from the video surface straight into the
  // back buffer, with no pass through the texture.
  const Rect whole_texture{0, 0, static_cast<std::int32_t>(texture_.width), static_cast<std::int32_t>(texture_.height)};
  // Every condition is needed: the back buffer can stand in for the texture only if the two have
  // the same size, the stretch fills the whole texture and the quad neither moves nor scales it.
  if (pending_stretch_ && ox == 0 && oy == 0 && qw == back_buffer_.width && qh == back_buffer_.height &&
      texture_.width == back_buffer_.width && texture_.height == back_buffer_.height && stretch_rect_ == whole_texture &&
      video_.exists) {
    BackBufferChanges();
    const HRESULT hr = Stretch(video_, &back_buffer_, whole_texture, stretch_filter_);
    if (Failed(hr)) return hr;
    // Lowered only after success, so a failed conversion leaves the stretch still owed.
    pending_stretch_ = false;
    texture_in_back_buffer_ = true;
    return S_OK;
  }
  // The texture is read below and the back buffer overwritten, so the texture must have its
  // picture in its own bytes by now.
  SettleTexture();

  // Address of the first visible pixel. cx0 is at least -ox and cy0 at least -oy, so neither sum
  // is negative.
  std::uint8_t* clip_dest = back_buffer_.Row(static_cast<std::uint32_t>(oy + cy0)) + (ox + cx0) * 4;
  if (zoom_grower_.Scale(texture_.bytes.data(), texture_.pitch, static_cast<int>(texture_.width),
                         static_cast<int>(texture_.height), clip_dest, back_buffer_.pitch, static_cast<int>(qw),
                         static_cast<int>(qh), static_cast<int>(cx0), static_cast<int>(cy0),
                         static_cast<int>(cx1 - cx0), static_cast<int>(cy1 - cy0)))
    return S_OK;
  // ARGBScaleClip addresses the clip from the quad's origin, which may lie
  // outside the back buffer; the address is formed without leaving it.
  const std::intptr_t back_to_origin = -(cy0 * back_buffer_.pitch + cx0 * 4);
  // With the clip at (400, 300) in the quad and a pitch of 3200, the origin lies 300 * 3200 + 1600
  // = 961600 bytes before clip_dest. Only pixels inside the clip are written.
  auto* origin = reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::intptr_t>(clip_dest) + back_to_origin);
  const int r = libyuv::ARGBScaleClip(texture_.bytes.data(), texture_.pitch, static_cast<int>(texture_.width),
                                      static_cast<int>(texture_.height), origin, back_buffer_.pitch,
                                      static_cast<int>(qw), static_cast<int>(qh), static_cast<int>(cx0),
                                      static_cast<int>(cy0), static_cast<int>(cx1 - cx0), static_cast<int>(cy1 - cy0),
                                      libyuv::kFilterBilinear);
  return r == 0 ? S_OK : D3DERR_INVALIDCALL;
}

HRESULT CpuVideoDevice::Present(const Rect& target) {
  if (window_ == nullptr || in_scene_) return D3DERR_INVALIDCALL;
  FrameSink* sink = window_->Frames();
  // A scene may have been cleared with nothing drawn over it; the colour must be in the buffer
  // before it is copied out.
  FlushClear();
  if (sink == nullptr || target.Width() <= 0 || target.Height() <= 0 || back_buffer_.bytes.empty()) return S_OK;
  std::int32_t stride = 0;
  std::uint8_t* frame = sink->BeginFrame(target.Width(), target.Height(), &stride);
  // The sink has no frame to give, so this picture is skipped without an error.
  if (frame == nullptr) return S_OK;
  const int bw = static_cast<int>(back_buffer_.width);
  const int bh = static_cast<int>(back_buffer_.height);
  // Equal sizes are copied. A difference of up to 2 pixels on both sides, such as 200 x 150 into
  // 198 x 148, is point sampled, and anything more is filtered.
  if (bw == target.Width() && bh == target.Height())
    libyuv::ARGBCopy(back_buffer_.bytes.data(), back_buffer_.pitch, frame, stride, bw, bh);
  else if (std::abs(bw - target.Width()) <= 2 && std::abs(bh - target.Height()) <= 2) {
    // Into the frame a pixel or two smaller: filtering would only blur.
    if (!nearest_.Scale(back_buffer_.bytes.data(), back_buffer_.pitch, bw, bh, frame, stride, target.Width(),
                        target.Height()))
      libyuv::ARGBScale(back_buffer_.bytes.data(), back_buffer_.pitch, bw, bh, frame, stride, target.Width(),
                        target.Height(), libyuv::kFilterNone);
  } else {
    libyuv::ARGBScale(back_buffer_.bytes.data(), back_buffer_.pitch, bw, bh, frame, stride, target.Width(),
                      target.Height(), libyuv::kFilterBilinear);
  }
  // Comes after the last pixel is written. The size went to BeginFrame, so only the position
  // inside the window is passed on.
  sink->Publish(target.left, target.top);
  return S_OK;
}

}  // namespace

// The class is local to this source, so callers reach it only through the VideoDevice interface,
// and they own the result.
std::unique_ptr<VideoDevice> MakeCpuVideoDevice() { return std::make_unique<CpuVideoDevice>(); }

}  // namespace cv::video
