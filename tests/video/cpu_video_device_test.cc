/*
 * Runs D3D9RenderImpl on the CPU video device and compares the pixels that come out with the
 * colours that went in. A picture enters through Display as separate planes, is kept in the video
 * surface, and is scaled into a frame that the Window stub collects in its PresentedFrames;
 * captures read the surfaces back directly. Initialize comes first, then CreateVideoSurface, then
 * Display. The picture area is the client area less a border of one pixel on each side, which is
 * why many window sizes here are two larger than a round number.
 */
#include "video/cpu_video_device.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "video/d3d9_render_impl.h"
#include "video/presented_frames.h"

namespace cv::video {
namespace {

struct Rgb {
  int r, g, b;
};

// An I420 picture painted by a function of (x, y) -> (Y, U, V).
struct I420 {
  // Both must be even, since the chroma planes are sized by plain halving. For 320 x 240 that is
  // 76800 luma bytes and 19200 for each chroma plane, 115200 in all.
  int width, height;
  std::vector<std::uint8_t> bytes;

  template <typename Paint>
  I420(int w, int h, Paint paint) : width(w), height(h), bytes(static_cast<std::size_t>(w * h * 3 / 2)) {
    std::uint8_t* y = bytes.data();
    std::uint8_t* u = y + w * h;
    std::uint8_t* v = u + w * h / 4;
    for (int row = 0; row < h; ++row)
      for (int col = 0; col < w; ++col) {
        const std::array<std::uint8_t, 3> yuv = paint(col, row);
        y[row * w + col] = yuv[0];
        // One chroma sample serves a block of 2 x 2 pixels and is taken from the block's top left
        // pixel; what paint returns as U and V for the other three is dropped. Colour edges should
        // therefore lie on even columns and rows.
        if (row % 2 == 0 && col % 2 == 0) {
          u[(row / 2) * (w / 2) + col / 2] = yuv[1];
          v[(row / 2) * (w / 2) + col / 2] = yuv[2];
        }
      }
  }
  const std::uint8_t* Y() const { return bytes.data(); }
  const std::uint8_t* U() const { return bytes.data() + width * height; }
  const std::uint8_t* V() const { return U() + width * height / 4; }
};

// BT.601 studio-range colours and what they are in RGB.
struct Bar {
  std::array<std::uint8_t, 3> yuv;
  Rgb rgb;
};
// Tests pick colours by index: 0 is white, 3 green, 5 red and 6 blue, so the order must stay.
const Bar kBars[] = {
    {{235, 128, 128}, {255, 255, 255}}, {{210, 16, 146}, {255, 255, 0}}, {{170, 166, 16}, {0, 255, 255}},
    {{145, 54, 34}, {0, 255, 0}},       {{106, 202, 222}, {255, 0, 255}}, {{81, 90, 240}, {255, 0, 0}},
    {{41, 240, 110}, {0, 0, 255}},      {{16, 128, 128}, {0, 0, 0}},
};
// Allowed difference per channel. The YUV values are rounded to whole numbers, so converting them
// back does not hit the RGB values exactly.
constexpr int kTolerance = 8;

// A window without a screen: its size is whatever the test sets, and presented frames stay
// readable in the public member.
class Window : public VideoWindow {
 public:
  explicit Window(Size size) : size_(size) {}
  void SetSize(Size size) { size_ = size; }
  Size ClientSize() const override { return size_; }
  FrameSink* Frames() override { return &frames; }
  PresentedFrames frames;

 private:
  Size size_;
};

class CpuBackendTest : public ::testing::Test {
 protected:
  void Open(int width, int height) {
    // A failed ASSERT in a helper leaves only the helper, so after a failure here the test itself
    // still goes on to its next line.
    ASSERT_EQ(renderer.Initialize(&window), S_OK);
    ASSERT_EQ(renderer.CreateVideoSurface(width, height, kFormatYV12), S_OK);
  }
  // Display takes V before U, the plane order of YV12, although the picture stores U first.
  // Swapping them would exchange the red and blue shares of the colours.
  HRESULT Show(const I420& p) { return renderer.Display(p.Y(), p.V(), p.U()); }
  // Coordinates count from the frame's corner, not the client area's: pixel (0, 0) here is client
  // pixel (1, 1). Bytes lie as B, G, R, X, hence the reversed indexes.
  Rgb Pixel(int x, int y) {
    const PresentedFrames::Frame* f = window.frames.Latest();
    if (f == nullptr || x < 0 || y < 0 || x >= f->width || y >= f->height) return {-1, -1, -1};
    const std::uint8_t* p = f->pixels.data() + y * f->stride + x * 4;
    return {p[2], p[1], p[0]};
  }

  // Leaves 160 x 120 for the picture, exactly half of the 320 x 240 used in the tests. The window
  // is declared before the renderer that is given its address, so it is destroyed after it.
  Window window{Size{162, 122}};
  D3D9RenderImpl renderer{MakeCpuVideoDevice(), [](int) {}};
};

::testing::AssertionResult Matches(Rgb got, Rgb want) {
  if (std::abs(got.r - want.r) <= kTolerance && std::abs(got.g - want.g) <= kTolerance &&
      std::abs(got.b - want.b) <= kTolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << got.r << "," << got.g << "," << got.b << ") want (" << want.r
                                       << "," << want.g << "," << want.b << ")";
}

// Eight bars of 40 columns each; 40 is even, so no chroma sample is shared by two bars.
const I420 kColourBars(320, 240, [](int x, int) { return kBars[x / 40].yuv; });

TEST_F(CpuBackendTest, ColourBarsArriveInsideTheOnePixelFrame) {
  Open(320, 240);
  ASSERT_EQ(Show(kColourBars), S_OK);
  const PresentedFrames::Frame* f = window.frames.Latest();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->x, 1);
  EXPECT_EQ(f->y, 1);
  EXPECT_EQ(f->width, 160);
  EXPECT_EQ(f->height, 120);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    // At half size a bar is 20 pixels wide, and 10 + 20 * i is its middle: bar 3 is read at x =
    // 70. Sampling there keeps clear of the edges, where filtering blends neighbours.
    EXPECT_TRUE(Matches(Pixel(10 + 20 * i, 60), kBars[i].rgb));
  }
}

TEST_F(CpuBackendTest, ColourBarsAtEveryScale) {
  // Shrinking, the same size and growing take different paths.
  for (Size client : {Size{82, 62}, Size{322, 242}, Size{642, 482}}) {
    SCOPED_TRACE(client.width);
    window.SetSize(client);
    // In the first round nothing has been initialised yet, so this must also work on an unused
    // renderer.
    renderer.UnInitialize();
    Open(320, 240);
    ASSERT_EQ(Show(kColourBars), S_OK);
    const int bar = (client.width - 2) / 8;
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(Matches(Pixel(bar * i + bar / 2, (client.height - 2) / 2), kBars[i].rgb));
  }
}

TEST_F(CpuBackendTest, ZoomTwoShowsTheQuadrantUnderTheCursor) {
  // Red, green / blue, white quadrants.
  const I420 quadrants(320, 240, [](int x, int y) {
    // Numbers the quadrants 0 to 3 from the top left, row by row: x = 200, y = 50 gives 1, the
    // green one.
    const int q = (y >= 120) * 2 + (x >= 160);
    return std::array{kBars[5].yuv, kBars[3].yuv, kBars[6].yuv, kBars[0].yuv}[q];
  });
  struct Case {
    int cx, cy;
    Rgb want;
  };
  for (const Case& c : {Case{0, 0, {255, 0, 0}}, Case{162, 0, {0, 255, 0}}, Case{0, 122, {0, 0, 255}},
                        Case{162, 122, {255, 255, 255}}}) {
    SCOPED_TRACE(c.cx * 1000 + c.cy);
    renderer.UnInitialize();
    Open(320, 240);
    renderer.AddZoom(1.0f);
    // The point under the cursor stays in place while the picture grows to twice its size. With
    // the cursor in a corner of the client area, the quadrant at that corner fills the frame:
    // (162, 0) shows source columns from 160 and rows up to 119, all green.
    renderer.ZoomAt(162, 122, c.cx, c.cy);
    ASSERT_EQ(Show(quadrants), S_OK);
    // The points near two opposite corners would show a neighbouring quadrant if the offset were
    // wrong by more than a few pixels.
    for (auto [x, y] : {std::pair{5, 5}, std::pair{80, 60}, std::pair{154, 114}}) EXPECT_TRUE(Matches(Pixel(x, y), c.want));
  }
}

TEST_F(CpuBackendTest, PannedOffTheEdgeLeavesBlack) {
  Open(320, 240);
  renderer.AddZoom(1.0f);
  // At zoom 2 the picture is about 320 pixels wide, so a shift of 400 takes it out of the 160
  // pixel wide frame altogether.
  renderer.Pan(-400, 0);
  ASSERT_EQ(Show(kColourBars), S_OK);
  EXPECT_TRUE(Matches(Pixel(150, 60), {0, 0, 0}));
}

TEST_F(CpuBackendTest, EachSceneShowsThePictureJustGiven) {
  const I420 red(320, 240, [](int, int) { return kBars[5].yuv; });
  const I420 blue(320, 240, [](int, int) { return kBars[6].yuv; });
  Open(320, 240);
  ASSERT_EQ(Show(red), S_OK);
  EXPECT_TRUE(Matches(Pixel(80, 60), {255, 0, 0}));
  // A second picture through the same surfaces must replace the first completely, with nothing
  // kept from the earlier scene.
  ASSERT_EQ(Show(blue), S_OK);
  EXPECT_TRUE(Matches(Pixel(80, 60), {0, 0, 255}));
}

TEST_F(CpuBackendTest, AfterAResizeTheFirstPresentIsBlackThenThePictureReturns) {
  const I420 red(320, 240, [](int, int) { return kBars[5].yuv; });
  Open(320, 240);
  ASSERT_EQ(Show(red), S_OK);
  // Unlike the other size changes in these tests, this one happens without opening the renderer
  // again, so Display has to notice it by itself.
  window.SetSize({102, 52});
  ASSERT_EQ(Show(red), S_OK);
  // The first frame already has the new size, 102 less the border, but not yet the picture; the
  // next Display brings it.
  EXPECT_EQ(window.frames.Latest()->width, 100);
  EXPECT_TRUE(Matches(Pixel(50, 25), {0, 0, 0}));
  ASSERT_EQ(Show(red), S_OK);
  EXPECT_TRUE(Matches(Pixel(50, 25), {255, 0, 0}));
}

TEST_F(CpuBackendTest, CapturesReadBackWhatWasDrawn) {
  const I420 green(320, 240, [](int, int) { return kBars[3].yuv; });
  Open(320, 240);
  ASSERT_EQ(Show(green), S_OK);
  std::int32_t w = 0, h = 0, stride = 0;
  // With a null buffer the call only reports width, height and stride, so the caller can allocate
  // stride * h bytes and call again. The stride has to be used for addressing rows, as it need not
  // equal w * 4.
  ASSERT_EQ(renderer.CaptureRenderTarget(nullptr, 0, &w, &h, &stride), S_OK);
  // The render target covers the whole client area, border included, while a presented frame is
  // 160 wide.
  EXPECT_EQ(w, 162);
  std::vector<std::uint8_t> target(static_cast<std::size_t>(stride) * h);
  ASSERT_EQ(renderer.CaptureRenderTarget(target.data(), target.size(), &w, &h, &stride), S_OK);
  const std::uint8_t* p = target.data() + 60 * stride + 80 * 4;
  EXPECT_TRUE(Matches({p[2], p[1], p[0]}, {0, 255, 0}));

  // The video surface keeps the picture's own size, so column 200 is valid here although the
  // window is only 162 wide.
  ASSERT_EQ(renderer.CaptureVideoSurface(nullptr, 0, &w, &h, &stride), S_OK);
  std::vector<std::uint8_t> picture(static_cast<std::size_t>(stride) * h);
  ASSERT_EQ(renderer.CaptureVideoSurface(picture.data(), picture.size(), &w, &h, &stride), S_OK);
  p = picture.data() + 100 * stride + 200 * 4;
  EXPECT_TRUE(Matches({p[2], p[1], p[0]}, {0, 255, 0}));
  EXPECT_EQ(renderer.CheckFormatConversion(kFormatYV12), S_OK);
}

// A quad drawn one to one skips the texture; the texture must still hold that
// picture when read later, after a clear and after the video surface changed.
TEST(CpuVideoDeviceTest, TextureKeepsThePictureOfAOneToOneQuad) {
  const I420 red(320, 240, [](int, int) { return kBars[5].yuv; });
  auto owned = MakeCpuVideoDevice();
  // The renderer takes ownership below; this pointer stays usable for as long as the renderer
  // lives.
  VideoDevice* device = owned.get();
  Window window{Size{162, 122}};
  D3D9RenderImpl renderer{std::move(owned), [](int) {}};
  ASSERT_EQ(renderer.Initialize(&window), S_OK);
  ASSERT_EQ(renderer.CreateVideoSurface(320, 240, kFormatYV12), S_OK);
  ASSERT_EQ(renderer.Display(red.Y(), red.V(), red.U()), S_OK);

  // Blackens the back buffer once the picture has been shown, so the two reads further down must
  // give different colours.
  ASSERT_EQ(device->Clear(kClearTarget, 0xFF000000u, 1.0f, 0), S_OK);
  LockedRect video;
  ASSERT_EQ(device->LockRect(Resource::kVideoSurface, &video, 0), S_OK);
  // Overwrites the source of the picture. A texture filled only now from the video surface would
  // no longer come out red.
  std::memset(video.bits, 41, static_cast<std::size_t>(video.pitch) * 240);  // a dark luma
  ASSERT_EQ(device->UnlockRect(Resource::kVideoSurface), S_OK);

  // The copy target has the size and format of the render target and lies in system memory, as
  // Direct3D 9 asks of GetRenderTargetData.
  ASSERT_EQ(device->CreateOffscreenPlainSurface(Resource::kCaptureSurface, 162, 122, kFormatX8R8G8B8, Pool::kSystemMem),
            S_OK);
  ASSERT_EQ(device->GetRenderTargetData(Resource::kRenderTargetSurface, Resource::kCaptureSurface), S_OK);
  LockedRect texture;
  ASSERT_EQ(device->LockRect(Resource::kCaptureSurface, &texture, 0), S_OK);
  const std::uint8_t* p = texture.bits + 60 * texture.pitch + 80 * 4;
  EXPECT_TRUE(Matches({p[2], p[1], p[0]}, {255, 0, 0}));
  // The clear still reaches the back buffer.
  ASSERT_EQ(device->GetRenderTargetData(Resource::kBackBuffer, Resource::kCaptureSurface), S_OK);
  p = texture.bits + 60 * texture.pitch + 80 * 4;
  EXPECT_TRUE(Matches({p[2], p[1], p[0]}, {0, 0, 0}));
}

TEST_F(CpuBackendTest, RefusesSurfacesItCannotHold) {
  Open(320, 240);
  // A side of zero, a negative one, and one past the limit of 8192 in either direction.
  for (Size s : {Size{0, 240}, Size{320, 0}, Size{-4, 240}, Size{8193, 16}, Size{16, 8193}}) {
    SCOPED_TRACE(s.width * 100000 + s.height);
    EXPECT_TRUE(Failed(renderer.CreateVideoSurface(s.width, s.height, kFormatYV12)));
  }
  // The limit itself is still accepted, and the refusals before it leave the renderer able to
  // create a surface.
  EXPECT_EQ(renderer.CreateVideoSurface(8192, 16, kFormatYV12), S_OK);
}

}  // namespace
}  // namespace cv::video

namespace cv::video {
namespace {

TEST_F(CpuBackendTest, OddSizesStayInsideTheirBuffers) {
  // Run under ASan: every path reads and writes only what it was given.
  for (Size picture : {Size{321, 241}, Size{3, 3}, Size{1, 1}, Size{641, 97}}) {
    for (Size client : {Size{82, 62}, Size{163, 123}, Size{700, 501}}) {
      SCOPED_TRACE(std::to_string(picture.width) + "x" + std::to_string(picture.height) + " in " +
                   std::to_string(client.width));
      window.SetSize(client);
      renderer.UnInitialize();
      Open(picture.width, picture.height);
      // Tightly packed I420: chroma planes of (w + 1) / 2 x (h + 1) / 2.
      const std::size_t luma = static_cast<std::size_t>(picture.width) * picture.height;
      // Rounding up matters for odd sizes: 321 x 241 has chroma planes of 161 x 121, or 19481
      // bytes, and 1 x 1 still has one sample in each.
      const std::size_t chroma = static_cast<std::size_t>((picture.width + 1) / 2) * ((picture.height + 1) / 2);
      // Exactly as large as the picture, so reading even one byte past the last plane leaves the
      // buffer. The content is plain grey, as only the return codes and the memory accesses count
      // here.
      std::vector<std::uint8_t> bytes(luma + 2 * chroma, 128);
      EXPECT_EQ(renderer.Display(bytes.data(), bytes.data() + luma + chroma, bytes.data() + luma), S_OK);
      renderer.AddZoom(1);
      // An off-centre cursor gives a crop with uneven offsets, so the second Display goes through
      // the zoomed case with odd sizes as well.
      renderer.ZoomAt(static_cast<float>(client.width), static_cast<float>(client.height), 7, 5);
      EXPECT_EQ(renderer.Display(bytes.data(), bytes.data() + luma + chroma, bytes.data() + luma), S_OK);
    }
  }
}

}  // namespace
}  // namespace cv::video

namespace cv::video {
namespace {

// A picture of one colour as the renderer's caller hands it over: the
// planes of YV12 and NV12 tightly packed, each chroma plane (w + 1) / 2
// samples wide and (h + 1) / 2 high; the packed formats as one block that
// repeats one pixel pattern over every byte, so it fits any surface pitch.
struct SolidPicture {
  // Named after Display's parameters, not always after the content: for NV12 v holds both chroma
  // components, and for packed formats y holds the whole picture. Planes a format does not need
  // stay empty.
  std::vector<std::uint8_t> y, v, u;
};

// The format must be one of those listed in the switch; with another one the pattern would stay
// empty and its size could not serve as a divisor below.
SolidPicture SolidRed(std::int32_t format, int width, int height) {
  const std::size_t luma = static_cast<std::size_t>(width) * height;
  const std::size_t chroma = static_cast<std::size_t>((width + 1) / 2) * ((height + 1) / 2);
  const std::array<std::uint8_t, 3> yuv = kBars[5].yuv;
  SolidPicture p;
  std::vector<std::uint8_t> pattern;
  switch (format) {
    case kFormatYV12:
      p.y.assign(luma, yuv[0]);
      p.u.assign(chroma, yuv[1]);
      p.v.assign(chroma, yuv[2]);
      return p;
    case kFormatNV12:
      p.y.assign(luma, yuv[0]);
      // NV12 has one chroma plane of U, V pairs. It goes into v because Display takes its second
      // plane there.
      for (std::size_t i = 0; i < chroma; ++i) p.v.insert(p.v.end(), {yuv[1], yuv[2]});
      return p;
    // YUY2 stores two pixels as Y, U, Y, V and UYVY as U, Y, V, Y; both pixels have the same luma
    // here.
    case kFormatYUY2: pattern = {yuv[0], yuv[1], yuv[0], yuv[2]}; break;
    case kFormatUYVY: pattern = {yuv[1], yuv[0], yuv[2], yuv[0]}; break;
    case kFormatA8R8G8B8:
    // The bytes of a 32-bit pixel in memory order: blue, green, red, then alpha or the unused
    // byte.
    case kFormatX8R8G8B8: pattern = {0, 0, 255, 255}; break;
    // Pure red is 0xF800, low byte first.
    case kFormatR5G6B5: pattern = {0x00, 0xF8}; break;
    // The five red bits are 0x7C00; the unused top bit is set as well, giving 0xFC00, and must not
    // affect the colour.
    case kFormatX1R5G5B5: pattern = {0x00, 0xFC}; break;
  }
  // Four bytes per pixel cover the widest format, and 64 more leave room for row padding. The
  // patterns are two or four bytes long, so a row that starts at a multiple of four begins with
  // the first pattern byte.
  p.y.resize((static_cast<std::size_t>(width) * 4 + 64) * height);
  for (std::size_t i = 0; i < p.y.size(); ++i) p.y[i] = pattern[i % pattern.size()];
  return p;
}

// The first pixel of a BGRX picture that is not red, or success.
::testing::AssertionResult AllRed(const std::uint8_t* pixels, int stride, int width, int height) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = pixels + static_cast<std::ptrdiff_t>(y) * stride + x * 4;
      ::testing::AssertionResult r = Matches({p[2], p[1], p[0]}, {255, 0, 0});
      if (!r) return r << " at (" << x << "," << y << ") of " << width << "x" << height;
    }
  return ::testing::AssertionSuccess();
}

TEST(CpuVideoDeviceTest, SolidPicturesOfEverySizeConvertEveryPixel) {
  for (std::int32_t format : {kFormatYV12, kFormatNV12, kFormatYUY2, kFormatUYVY, kFormatA8R8G8B8, kFormatX8R8G8B8,
                              kFormatR5G6B5, kFormatX1R5G5B5}) {
    for (Size picture : {Size{320, 240}, Size{321, 241}, Size{1, 1}, Size{2, 3}, Size{3, 2}, Size{641, 97}}) {
      const SolidPicture p = SolidRed(format, picture.width, picture.height);
      // Shrinking, the same size and growing take different paths.
      for (Size client : {Size{(picture.width + 1) / 2 + 2, (picture.height + 1) / 2 + 2}, picture,
                          Size{picture.width * 2 + 3, picture.height * 2 + 3}}) {
        SCOPED_TRACE(std::to_string(format) + ": " + std::to_string(picture.width) + "x" +
                     std::to_string(picture.height) + " in " + std::to_string(client.width) + "x" +
                     std::to_string(client.height));
        // A new window and renderer for each combination, so nothing carries over from the format
        // or size before.
        Window window{client};
        D3D9RenderImpl renderer{MakeCpuVideoDevice(), [](int) {}};
        ASSERT_EQ(renderer.Initialize(&window), S_OK);
        ASSERT_EQ(renderer.CreateVideoSurface(picture.width, picture.height, format), S_OK);
        ASSERT_EQ(renderer.Display(p.y.data(), p.v.data(), p.u.data()), S_OK);

        std::int32_t w = 0, h = 0, stride = 0;
        ASSERT_EQ(renderer.CaptureVideoSurface(nullptr, 0, &w, &h, &stride), S_OK);
        std::vector<std::uint8_t> surface(static_cast<std::size_t>(stride) * h);
        ASSERT_EQ(renderer.CaptureVideoSurface(surface.data(), surface.size(), &w, &h, &stride), S_OK);
        // Checking the surface before the window tells a wrong conversion from a wrong scaling.
        EXPECT_TRUE(AllRed(surface.data(), stride, w, h)) << "the picture";

        const PresentedFrames::Frame* f = window.frames.Latest();
        // A client area of two pixels or less in either direction has no room inside the border.
        // This happens when the client is as large as a 1 x 1, 2 x 3 or 3 x 2 picture; Display
        // must still succeed there, but no frame is expected.
        if (client.width > 2 && client.height > 2) {
          ASSERT_NE(f, nullptr);
          EXPECT_TRUE(AllRed(f->pixels.data(), f->stride, f->width, f->height)) << "the window";
        }
      }
    }
  }
}

}  // namespace
}  // namespace cv::video
