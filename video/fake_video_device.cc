/*
 * Stands in for a graphics device: calls append a line of text to `calls`, and the answers come
 * from `script`. Most operations go through Record, which logs first and then looks the
 * operation's name up in `script.fail`, so a call scripted to fail still shows in the log.
 * Creating a vertex buffer or an offscreen surface also allocates plain memory, and the lock calls
 * hand out pointers into it. Create therefore has to come before lock, and creating again replaces
 * the contents and may move them.
 */
#include "video/fake_video_device.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace cv::video {

namespace {

// The attribute makes the compiler check the arguments against the format: the format is parameter
// 1 and the values start at 2.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Keeps at most 255 characters; vsnprintf cuts longer text and still ends it with a null, so a
// long entry is shortened rather than overflowing.
std::string Format(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// A null rectangle logs as "(all)", while 0,0,640,480 logs as "(0,0,640,480)", so the two stay
// distinct even when they cover the same area.
std::string RectText(const Rect* r) {
  return r == nullptr ? "(all)" : Format("(%d,%d,%d,%d)", r->left, r->top, r->right, r->bottom);
}

}  // namespace

// The switch has no default, so compilers that check enum switches can point out a new Resource
// without a name. kCount and values outside the enum end as "?".
const char* ResourceName(Resource r) {
  switch (r) {
    case Resource::kObject: return "object";
    case Resource::kDevice: return "device";
    case Resource::kVideoSurface: return "video-surface";
    case Resource::kRenderTargetSurface: return "rt-surface";
    case Resource::kRenderTargetTexture: return "rt-texture";
    case Resource::kVertexBuffer: return "vertex-buffer";
    case Resource::kVertexShader: return "vertex-shader";
    case Resource::kVertexShaderCompanion: return "vertex-shader-2";
    case Resource::kPixelShaderCompanion: return "pixel-shader-2";
    case Resource::kPixelShader: return "pixel-shader";
    case Resource::kBackBuffer: return "back-buffer";
    case Resource::kCaptureSurface: return "capture-surface";
    case Resource::kCount: break;
  }
  return "?";
}

// Swapping with an empty vector hands over the entries without copying strings and leaves `calls`
// empty for the next step.
std::vector<std::string> FakeVideoDevice::Take() {
  std::vector<std::string> taken;
  taken.swap(calls);
  return taken;
}

// The lookup uses the bare name, not the arguments: an entry for "SetRenderState" answers that
// call for whatever state is set. An entry in `fail` wins over `ok` even if its value is a success
// code. Without arguments the name is logged with no trailing space.
HRESULT FakeVideoDevice::Record(const std::string& name, const std::string& args, HRESULT ok) {
  calls.push_back(args.empty() ? name : name + " " + args);
  const auto it = script.fail.find(name);
  return it != script.fail.end() ? it->second : ok;
}

// Does not go through Record, so `script.fail` has no effect here; only `script.object` decides
// the answer.
bool FakeVideoDevice::CreateObject() {
  calls.emplace_back("CreateObject");
  return script.object;
}

// The format is written even when the call is scripted to fail, so a caller that ignores the
// result still sees `display_format`.
HRESULT FakeVideoDevice::GetAdapterDisplayMode(DisplayMode* mode) {
  mode->format = script.display_format;
  return Record("GetAdapterDisplayMode", "");
}

HRESULT FakeVideoDevice::GetDeviceCaps(DeviceCaps* caps) {
  caps->vertex_processing_caps = script.vertex_processing_caps;
  return Record("GetDeviceCaps", "");
}

HRESULT FakeVideoDevice::CheckDeviceFormat(std::int32_t adapter_format, std::uint32_t usage, std::int32_t format) {
  return Record("CheckDeviceFormat", Format("adapter=%d usage=%u format=0x%x", adapter_format, usage, format));
}

HRESULT FakeVideoDevice::CheckDeviceFormatConversion(std::int32_t source_format, std::int32_t target_format) {
  return Record("CheckDeviceFormatConversion", Format("0x%x->%d", source_format, target_format));
}

HRESULT FakeVideoDevice::CreateDevice(VideoWindow*, std::uint32_t behaviour_flags, const PresentParams& p,
                                      bool* created) {
  // The result and the created flag can be scripted apart: a success code with `device_created`
  // false reports success without a device, whereas a failing code forces the flag to false.
  const HRESULT hr =
      Record("CreateDevice", Format("flags=0x%x bb=%ux%u format=%d count=%u swap=%u windowed=%d flags=0x%x interval=%u",
                                    behaviour_flags, p.back_buffer_width, p.back_buffer_height, p.back_buffer_format,
                                    p.back_buffer_count, p.swap_effect, p.windowed ? 1 : 0, p.flags,
                                    p.presentation_interval));
  *created = !Failed(hr) && script.device_created;
  return hr;
}

HRESULT FakeVideoDevice::SetRenderState(RenderState state, std::uint32_t value) {
  return Record("SetRenderState", Format("%u=%u", static_cast<unsigned>(state), value));
}

HRESULT FakeVideoDevice::SetTextureStageState(std::uint32_t stage, TextureStageState state, std::uint32_t value) {
  return Record("SetTextureStageState", Format("%u %u=%u", stage, static_cast<unsigned>(state), value));
}

// Only the name of the transform is logged; the matrix goes into `transforms`, replacing the one
// set before, and is stored even if the call is scripted to fail.
HRESULT FakeVideoDevice::SetTransform(Transform which, const Matrix4& matrix) {
  transforms[which] = matrix;
  const char* name = which == Transform::kView ? "view" : which == Transform::kWorld ? "world" : "projection";
  return Record("SetTransform", name);
}

HRESULT FakeVideoDevice::CreateTexture(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                                       std::uint32_t usage, std::int32_t format, Pool pool) {
  return Record("CreateTexture", Format("%ux%u levels=%u usage=0x%x format=%d pool=%u", width, height, levels, usage,
                                        format, static_cast<unsigned>(pool)));
}

HRESULT FakeVideoDevice::GetSurfaceLevel(std::uint32_t level) { return Record("GetSurfaceLevel", Format("%u", level)); }

HRESULT FakeVideoDevice::CreateVertexBuffer(std::uint32_t length, std::uint32_t usage, std::uint32_t fvf, Pool pool) {
  const HRESULT hr = Record("CreateVertexBuffer", Format("%u usage=0x%x fvf=0x%x pool=%u", length, usage, fvf,
                                                          static_cast<unsigned>(pool)));
  // A failed create keeps the old buffer. A successful one zeroes `length` bytes and may
  // reallocate, so pointers from an earlier lock must not be used afterwards.
  if (!Failed(hr)) vertex_buffer.assign(length, 0);
  return hr;
}

HRESULT FakeVideoDevice::LockVertexBuffer(std::uint32_t offset, std::uint32_t size, void** data, std::uint32_t flags) {
  *data = vertex_buffer.data();
  // Offset and size are only logged; the pointer handed out is the start of the whole buffer.
  return Record("LockVertexBuffer", Format("%u %u flags=0x%x", offset, size, flags));
}

HRESULT FakeVideoDevice::UnlockVertexBuffer() { return Record("UnlockVertexBuffer", ""); }

HRESULT FakeVideoDevice::CreateOffscreenPlainSurface(Resource which, std::uint32_t width, std::uint32_t height,
                                                     std::int32_t format, Pool pool) {
  const HRESULT hr = Record("CreateOffscreenPlainSurface", Format("%s %ux%u format=0x%x pool=%u", ResourceName(which),
                                                                   width, height, format, static_cast<unsigned>(pool)));
  if (Failed(hr)) return hr;
  // For a width of 640 and the default extra of 16 the pitch is 656, so code that takes the width
  // for the pitch puts its rows in the wrong place.
  const auto pitch = static_cast<std::int32_t>(width) + script.extra_pitch;
  if (which == Resource::kVideoSurface) {
    video_pitch = pitch;
    video_height = height;
    // At pitch 656 and height 480 this is 656 * 480 * 2 = 629760 bytes. The 0xEE fill makes bytes
    // that nobody wrote, such as row padding, recognisable afterwards.
    video_surface.assign(static_cast<std::size_t>(pitch) * height * 2, 0xEE);
  } else {
    capture_width_ = width;
    capture_height_ = height;
    capture_.assign(static_cast<std::size_t>(width) * 4 * height, 0);
    // Byte i holds i modulo 256, so a copied picture shows where each part came from: at width 8 a
    // row is 32 bytes and the second row starts with the value 32.
    for (std::size_t i = 0; i < capture_.size(); ++i) capture_[i] = static_cast<std::uint8_t>(i);
  }
  return hr;
}

HRESULT FakeVideoDevice::GetRenderTarget(std::uint32_t index) { return Record("GetRenderTarget", Format("%u", index)); }

// The size is 8 x 2 for whichever surface is asked, regardless of the sizes passed at creation.
HRESULT FakeVideoDevice::GetDesc(Resource surface, SurfaceDesc* desc) {
  desc->width = 8;
  desc->height = 2;
  desc->format = script.display_format;
  return Record("GetDesc", ResourceName(surface));
}

HRESULT FakeVideoDevice::GetRenderTargetData(Resource source, Resource target) {
  return Record("GetRenderTargetData", Format("%s->%s", ResourceName(source), ResourceName(target)));
}

HRESULT FakeVideoDevice::LockRect(Resource surface, LockedRect* locked, std::uint32_t flags) {
  // Surfaces other than the video surface share the one capture buffer, whose rows are packed at 4
  // bytes a pixel. The video pitch is the one stored at creation, so changing `extra_pitch` later
  // does not alter it.
  if (surface == Resource::kVideoSurface) {
    locked->pitch = video_pitch;
    locked->bits = video_surface.data();
  } else {
    locked->pitch = static_cast<std::int32_t>(capture_width_ * 4);
    locked->bits = capture_.data();
  }
  return Record("LockRect", Format("%s flags=0x%x", ResourceName(surface), flags));
}

HRESULT FakeVideoDevice::UnlockRect(Resource surface) { return Record("UnlockRect", ResourceName(surface)); }

HRESULT FakeVideoDevice::StretchRect(Resource source, const Rect* source_rect, Resource target, const Rect* target_rect,
                                     Filter filter) {
  // The strings RectText returns live until the end of this full expression, which is why their
  // c_str() pointers are still valid inside Format. An entry reads like "StretchRect
  // video-surface(all)->back-buffer(0,0,640,480) filter=2".
  return Record("StretchRect", Format("%s%s->%s%s filter=%u", ResourceName(source), RectText(source_rect).c_str(),
                                      ResourceName(target), RectText(target_rect).c_str(),
                                      static_cast<unsigned>(filter)));
}

// Only logs: the memory behind the surfaces and the vertex buffer stays as it was, and there is no
// result to script.
void FakeVideoDevice::Release(Resource which) { calls.push_back(std::string("Release ") + ResourceName(which)); }

HRESULT FakeVideoDevice::Clear(std::uint32_t flags, std::uint32_t color, float z, std::uint32_t stencil) {
  // The colour is padded to eight digits, so 0xFF is logged as 0x000000FF.
  return Record("Clear", Format("flags=%u colour=0x%08X z=%g stencil=%u", flags, color, static_cast<double>(z), stencil));
}

HRESULT FakeVideoDevice::BeginScene() { return Record("BeginScene", ""); }
HRESULT FakeVideoDevice::EndScene() { return Record("EndScene", ""); }
HRESULT FakeVideoDevice::SetFVF(std::uint32_t fvf) { return Record("SetFVF", Format("0x%x", fvf)); }
HRESULT FakeVideoDevice::SetVertexShader(bool shader) { return Record("SetVertexShader", shader ? "set" : "none"); }
HRESULT FakeVideoDevice::SetPixelShader(bool shader) { return Record("SetPixelShader", shader ? "set" : "none"); }

HRESULT FakeVideoDevice::SetStreamSource(std::uint32_t stream, Resource buffer, std::uint32_t offset,
                                         std::uint32_t stride) {
  return Record("SetStreamSource", Format("%u %s %u %u", stream, ResourceName(buffer), offset, stride));
}

HRESULT FakeVideoDevice::SetTexture(std::uint32_t stage, Resource texture) {
  return Record("SetTexture", Format("%u %s", stage, ResourceName(texture)));
}

HRESULT FakeVideoDevice::DrawPrimitive(PrimitiveType type, std::uint32_t start_vertex, std::uint32_t count) {
  return Record("DrawPrimitive", Format("%u %u %u", static_cast<unsigned>(type), start_vertex, count));
}

HRESULT FakeVideoDevice::Present(const Rect& target) {
  // `script.present` is the answer unless `script.fail` has an entry for "Present", which takes
  // precedence.
  return Record("Present", RectText(&target), script.present);
}

HRESULT FakeVideoDevice::TestCooperativeLevel() {
  return Record("TestCooperativeLevel", "", script.cooperative_level);
}

HRESULT FakeVideoDevice::Reset(const PresentParams& p) {
  // Only the back buffer size is logged, and the buffers and transforms survive a reset.
  return Record("Reset", Format("bb=%ux%u", p.back_buffer_width, p.back_buffer_height));
}

}  // namespace cv::video
