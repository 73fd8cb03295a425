/*
 * Drives D3D9RenderImpl against a fake device that records each device call as a line of text and
 * fails whatever step its script names. A test usually brings the renderer up with Initialize,
 * adds a video surface, empties the record with Take, runs one operation and compares the new
 * lines, the result and the log. The renderer owns the fake, while the fixture keeps a plain
 * pointer to script and inspect it. The counters d3dInitCount and gpuLimitReached live outside the
 * renderer, so they are set back before each test. The order of the recorded calls is part of what
 * is checked, so moving a device call in the renderer means changing the lists here.
 */
#include "video/d3d9_render_impl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/captured_stderr.h"
#include "tests/video/log_lines.h"
#include "video/fake_video_device.h"

namespace cv::video {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Calls = std::vector<std::string>;

// The full call record of one successful Initialize on a 320x240 window. The vertex buffer is 96
// bytes because it holds four corners of 24 bytes, the stride that kSceneCalls binds. Entry 3 has
// to stay the CreateDevice line, because SoftwareVertexProcessingWithoutCaps picks it by index.
const Calls kInitCalls = {
    "CreateObject",
    "GetAdapterDisplayMode",
    "GetDeviceCaps",
    "CreateDevice flags=0x44 bb=320x240 format=22 count=1 swap=3 windowed=1 flags=0x10 interval=0",
    "SetRenderState 22=1",
    "SetRenderState 7=0",
    "SetRenderState 137=0",
    "SetRenderState 26=1",
    "SetRenderState 27=1",
    "SetRenderState 19=5",
    "SetRenderState 20=6",
    "SetTextureStageState 0 1=2",
    "SetTextureStageState 0 2=2",
    "SetTextureStageState 0 3=4",
    "SetTextureStageState 0 4=4",
    "SetTextureStageState 0 5=2",
    "SetTextureStageState 0 6=0",
    "CreateTexture 320x240 levels=1 usage=0x1 format=22 pool=0",
    "GetSurfaceLevel 0",
    "CreateVertexBuffer 96 usage=0x208 fvf=0x142 pool=0",
    "LockVertexBuffer 0 0 flags=0x2000",
    "UnlockVertexBuffer",
    "SetTransform projection",
    "SetTransform world",
    "SetTransform view",
};

// The calls of one complete DrawScene. The video surface is stretched onto the texture's surface
// before BeginScene, so that the quad drawn inside the scene shows the new picture. Two triangles
// over the four corners fill the target.
const Calls kSceneCalls = {
    "Clear flags=1 colour=0xFF000000 z=1 stencil=0",
    "SetTransform view",
    "StretchRect video-surface(all)->rt-surface(0,0,320,240) filter=2",
    "BeginScene",
    "SetFVF 0x142",
    "SetVertexShader none",
    "SetPixelShader none",
    "SetStreamSource 0 vertex-buffer 0 24",
    "SetTexture 0 rt-texture",
    "DrawPrimitive 6 0 2",
    "EndScene",
};

// Members are destroyed in reverse order, so the window outlives the renderer that was given its
// address.
class RendererTest : public ::testing::Test {
 protected:
  // Also called by hand, once per row, in the test of failing Initialize steps, so it must rebuild
  // everything from scratch.
  void SetUp() override {
    // Both counters are globals and would otherwise carry the previous test's value into this one.
    d3dInitCount = 0;
    gpuLimitReached = 0;
    auto device = std::make_unique<FakeVideoDevice>();
    // The pointer has to be taken before the move below, which leaves the local unique_ptr empty.
    fake = device.get();
    // The sleep function only notes the requested milliseconds, so the lost-device test can check
    // the pause without waiting for it.
    renderer = std::make_unique<D3D9RenderImpl>(std::move(device), [this](int ms) { sleeps.push_back(ms); });
  }

  // Initialised with a 64 x 20 YV12 surface, calls taken.
  void Ready() {
    ASSERT_EQ(renderer->Initialize(&window), S_OK);
    ASSERT_EQ(renderer->CreateVideoSurface(64, 20, kFormatYV12), S_OK);
    // Drops the lines of the setup, so a test compares only the calls it causes itself.
    fake->Take();
  }

  // The client size decides the back buffer (bb=320x240), the quad's corners and the presented
  // rectangle (1,1,319,239).
  FakeVideoWindow window{Size{320, 240}};
  // Not owned. It stays usable after UnInitialize, which releases the device's resources but keeps
  // this object.
  FakeVideoDevice* fake = nullptr;
  std::unique_ptr<D3D9RenderImpl> renderer;
  std::vector<int> sleeps;
};

TEST_F(RendererTest, InitializeRunsTheDeviceStepsInOrder) {
  EXPECT_EQ(renderer->Initialize(&window), S_OK);
  EXPECT_EQ(fake->Take(), kInitCalls);
  // A successful Initialize counts one device; the failing cases below leave the count at 0.
  EXPECT_EQ(d3dInitCount, 1);
  EXPECT_TRUE(renderer->HasDevice());
}

TEST_F(RendererTest, SoftwareVertexProcessingWithoutCaps) {
  fake->script.vertex_processing_caps = 0;
  renderer->Initialize(&window);
  // Without the capability the creation flags change from 0x44 to 0x24. The trailing space in the
  // pattern keeps a longer number such as 0x240 from matching.
  EXPECT_THAT(fake->Take()[3], HasSubstr("flags=0x24 "));
}

TEST_F(RendererTest, QuadAndProjectionCoverTheBackBuffer) {
  renderer->Initialize(&window);
  // Four vertices of six floats each: x, y, z, colour, then the two texture coordinates. 24 floats
  // of 4 bytes give the 96 bytes of the buffer.
  float quad[24];
  ASSERT_EQ(fake->vertex_buffer.size(), sizeof quad);
  std::memcpy(quad, fake->vertex_buffer.data(), sizeof quad);
  // The colour is a 32-bit integer sitting in a float's place. Its bits form a NaN, which never
  // equals itself, so the vertices are compared with memcmp and not as floats.
  const std::uint32_t white = 0xFFFFFFFFu;
  float w;
  std::memcpy(&w, &white, sizeof w);
  // The corners run clockwise on screen from the top left: (0,0), (320,0), (320,240), (0,240),
  // with texture coordinates from 0 to 1.
  const float expected[24] = {0, 0, 0, w, 0, 0, 320, 0, 0, w, 1, 0, 320, 240, 0, w, 1, 1, 0, 240, 0, w, 0, 1};
  EXPECT_EQ(std::memcmp(quad, expected, sizeof quad), 0);

  // One unit is one pixel, y grows downwards.
  const Matrix4& p = fake->transforms[Transform::kProjection];
  // Pixel (0,0) must land on clip position (-1,1) and pixel (320,240) on (1,-1), which proves both
  // the scale and the flipped y axis.
  const Vec4 top_left = TransformPoint({0, 0, 0, 1}, p);
  const Vec4 bottom_right = TransformPoint({320, 240, 0, 1}, p);
  EXPECT_FLOAT_EQ(top_left.x, -1);
  EXPECT_FLOAT_EQ(top_left.y, 1);
  EXPECT_FLOAT_EQ(bottom_right.x, 1);
  EXPECT_FLOAT_EQ(bottom_right.y, -1);
  EXPECT_EQ(fake->transforms[Transform::kWorld], MatrixIdentity());
}

// One row of the failure table. The script is a plain function pointer, so the lambdas in the
// table cannot capture anything.
struct InitFailure {
  const char* name;
  void (*script)(FakeVideoDevice::Script&);
  HRESULT result;
  const char* log;
};

// Failures up to the creation of the device come back as E_FAIL, with the device's own code
// visible only in the log. Failures while creating resources return that code itself.
// D3DERR_NOTAVAILABLE is 0x8876086A, which prints as -2005530518 when read as a signed 32-bit
// number.
TEST_F(RendererTest, EveryFailingInitializeStepEndsWithItsResultAndLogLine) {
  const HRESULT bad = D3DERR_NOTAVAILABLE;
  const InitFailure cases[] = {
      {"no object", [](auto& s) { s.object = false; }, E_FAIL, "Initialize Direct3DCreate9 Failed\n"},
      {"display mode", [](auto& s) { s.fail["GetAdapterDisplayMode"] = D3DERR_NOTAVAILABLE; }, E_FAIL,
       "Initialize GetAdapterDisplayMode Failed:-2005530518 \n"},
      {"caps", [](auto& s) { s.fail["GetDeviceCaps"] = D3DERR_NOTAVAILABLE; }, E_FAIL,
       "Initialize GetDeviceCaps Failed:-2005530518 \n"},
      {"device", [](auto& s) { s.fail["CreateDevice"] = D3DERR_NOTAVAILABLE; }, E_FAIL,
       "Initialize CreateDevice Failed:-2005530518 \n"},
      {"no device", [](auto& s) { s.device_created = false; }, E_FAIL,
       "Initialize CreateDevice Failed:m_pDevice == NULL \n"},
      {"texture", [](auto& s) { s.fail["CreateTexture"] = D3DERR_NOTAVAILABLE; }, bad,
       "Initialize CreateResources Failed:-2005530518\n"},
      {"surface level", [](auto& s) { s.fail["GetSurfaceLevel"] = D3DERR_NOTAVAILABLE; }, bad,
       "Initialize CreateResources Failed:-2005530518\n"},
      {"vertex buffer", [](auto& s) { s.fail["CreateVertexBuffer"] = D3DERR_NOTAVAILABLE; }, bad,
       "Initialize CreateResources Failed:-2005530518\n"},
      {"vertex lock", [](auto& s) { s.fail["LockVertexBuffer"] = D3DERR_NOTAVAILABLE; }, bad,
       "Initialize CreateResources Failed:-2005530518\n"},
      {"vertex unlock", [](auto& s) { s.fail["UnlockVertexBuffer"] = D3DERR_NOTAVAILABLE; }, bad,
       "Initialize CreateResources Failed:-2005530518\n"},
      {"matrices", [](auto& s) { s.fail["SetTransform"] = D3DERR_NOTAVAILABLE; }, bad,
       "Initialize CreateResources Failed:-2005530518\n"},
  };
  for (const InitFailure& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a fresh renderer, an empty script and a count of 0; otherwise the failure set
    // by the row before would strike first.
    SetUp();
    c.script(fake->script);
    test::CapturedStderr log;
    EXPECT_EQ(renderer->Initialize(&window), c.result);
    // ElementsAre with one entry also demands that nothing else is logged, so one failure gives
    // exactly one line.
    EXPECT_THAT(test::LogLines(log.Text()), ElementsAre(c.log));
    EXPECT_EQ(d3dInitCount, 0);
  }
}

// State setup is best effort: even when each of these calls fails, the device counts as
// initialised.
TEST_F(RendererTest, RenderStateFailuresAreIgnored) {
  fake->script.fail["SetRenderState"] = E_FAIL;
  fake->script.fail["SetTextureStageState"] = E_FAIL;
  EXPECT_EQ(renderer->Initialize(&window), S_OK);
}

TEST_F(RendererTest, UnInitializeReleasesEverythingAndKeepsTheCountAtZeroOrAbove) {
  Ready();
  // Set by hand, so that the checks below prove UnInitialize changes both counters and does not
  // just find them at zero.
  gpuLimitReached = 1;
  d3dInitCount = 1;
  renderer->UnInitialize();
  // Pins the release order: the object and the device go first, then the video surface, the
  // render-target surface, its texture and the vertex buffer.
  EXPECT_EQ(fake->Take(), (Calls{"Release object", "Release device", "Release video-surface", "Release rt-surface",
                                 "Release rt-texture", "Release vertex-buffer"}));
  EXPECT_EQ(d3dInitCount, 0);
  EXPECT_EQ(gpuLimitReached, 0);

  // A second UnInitialize finds nothing to release and makes no device call. The count stays at 0
  // instead of dropping to -1, yet the limit flag is still cleared.
  gpuLimitReached = 1;
  renderer->UnInitialize();
  EXPECT_TRUE(fake->Take().empty());
  EXPECT_EQ(d3dInitCount, 0);
  EXPECT_EQ(gpuLimitReached, 0);
}

TEST_F(RendererTest, CreateVideoSurfaceStoresTheSizeEvenWithoutADevice) {
  test::CapturedStderr log;
  // The call fails with -1, but the requested format is kept, as SurfaceFormat shows.
  EXPECT_EQ(renderer->CreateVideoSurface(64, 20, kFormatYV12), -1);
  EXPECT_THAT(test::LogLines(log.Text()), ElementsAre("CreateVideoSurface m_pDevice ==  NULL \n"));
  EXPECT_EQ(renderer->SurfaceFormat(), kFormatYV12);
  renderer->Initialize(&window);
  fake->Take();
  EXPECT_EQ(renderer->CreateVideoSurface(64, 20, kFormatYV12), S_OK);
  // 0x32315659 is kFormatYV12 printed in hex.
  EXPECT_EQ(fake->Take(), Calls{"CreateOffscreenPlainSurface video-surface 64x20 format=0x32315659 pool=0"});
  fake->script.fail["CreateOffscreenPlainSurface"] = D3DERR_INVALIDCALL;
  // A failing creation hands back the device's own code, and DestroyVideoSurface still succeeds
  // afterwards.
  EXPECT_EQ(renderer->CreateVideoSurface(64, 20, kFormatYV12), D3DERR_INVALIDCALL);
  EXPECT_EQ(renderer->DestroyVideoSurface(), S_OK);
}

TEST_F(RendererTest, MissingPlanesAreRefusedBeforeAnyDeviceCall) {
  Ready();
  // Four bytes are enough, because a refused call never reads the planes.
  const std::uint8_t plane[4] = {};
  struct Case {
    std::int32_t format;
    const std::uint8_t *y, *v, *u;
  };
  // YV12 needs all three planes, NV12 needs Y and the second argument, and a packed format needs
  // only the first. The NV12 row passes a u plane and is still refused, because its interleaved
  // chroma travels in the v argument.
  for (const Case& c : {Case{kFormatYV12, nullptr, plane, plane}, Case{kFormatYV12, plane, nullptr, plane},
                        Case{kFormatYV12, plane, plane, nullptr}, Case{kFormatNV12, plane, nullptr, plane},
                        Case{kFormatX8R8G8B8, nullptr, plane, plane}}) {
    renderer->CreateVideoSurface(64, 20, c.format);
    // Drops the surface creation line, so the empty record below speaks for Display alone.
    fake->Take();
    EXPECT_EQ(renderer->Display(c.y, c.v, c.u), E_POINTER);
    EXPECT_TRUE(fake->Take().empty());
  }
}

// A 64 x 20 I420 picture whose bytes tell their plane and place.
struct Picture {
  std::vector<std::uint8_t> y = std::vector<std::uint8_t>(64 * 20);
  std::vector<std::uint8_t> u = std::vector<std::uint8_t>(32 * 10);
  std::vector<std::uint8_t> v = std::vector<std::uint8_t>(32 * 10);
  Picture() {
    // 251 is no multiple of the row width 64, so rows start with different values (0, 64, 128,
    // 192, 5, ...) and a row copied from the wrong place shows up.
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<std::uint8_t>(i % 251);
    // U bytes stay within 1 to 97 and V bytes within 101 to 189. The ranges never meet, so swapped
    // chroma planes cannot pass.
    for (std::size_t i = 0; i < u.size(); ++i) u[i] = static_cast<std::uint8_t>(1 + i % 97);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(101 + i % 89);
  }
};

TEST_F(RendererTest, DisplayFillsDrawsTheFreshPictureAndPresentsInsideTheFrame) {
  Ready();
  Picture p;
  EXPECT_EQ(renderer->Display(p.y.data(), p.v.data(), p.u.data()), S_OK);
  // The surface is filled and unlocked before the scene starts, so the picture on screen is the
  // one just handed in, not the one before it.
  Calls expected = {"LockRect video-surface flags=0x4000", "UnlockRect video-surface"};
  expected.insert(expected.end(), kSceneCalls.begin(), kSceneCalls.end());
  // The rectangle is the 320x240 client area drawn in by one pixel on each side.
  expected.push_back("Present (1,1,319,239)");
  EXPECT_EQ(fake->Take(), expected);
}

TEST_F(RendererTest, Yv12PlanesLandAtTheirPitchedPlaces) {
  Ready();
  Picture p;
  renderer->Display(p.y.data(), p.v.data(), p.u.data());
  const std::size_t pitch = static_cast<std::size_t>(fake->video_pitch);
  // The surface row is 16 bytes longer than the 64-byte picture row, so a copy that ignored the
  // pitch would go wrong from the second row on.
  ASSERT_EQ(pitch, 80u);
  const std::uint8_t* s = fake->video_surface.data();
  for (std::size_t row = 0; row < 20; ++row) {
    EXPECT_EQ(std::memcmp(s + row * pitch, p.y.data() + row * 64, 64), 0) << row;
    // 0xEE is what the fake fills a new surface with, so finding it here shows the copy stopped at
    // the picture's width.
    EXPECT_EQ(s[row * pitch + 64], 0xEE) << "past the row";
  }
  // V comes straight after the Y rows, at 80 * 20 = 1600. U follows ten half-pitch rows later, at
  // 1600 + 40 * 10 = 2000.
  const std::uint8_t* v = s + pitch * 20;
  const std::uint8_t* u = v + (pitch / 2) * 10;
  for (std::size_t row = 0; row < 10; ++row) {
    // Chroma rows are 32 bytes in the picture but 40 bytes apart in the surface.
    EXPECT_EQ(std::memcmp(v + row * pitch / 2, p.v.data() + row * 32, 32), 0) << row;
    EXPECT_EQ(std::memcmp(u + row * pitch / 2, p.u.data() + row * 32, 32), 0) << row;
  }
}

TEST_F(RendererTest, OtherFormatsCopyByTheirLayout) {
  Ready();
  Picture p;
  const std::size_t pitch = 80;
  // NV12: Y rows, then h/2 rows of w bytes of the interleaved plane.
  renderer->CreateVideoSurface(64, 20, kFormatNV12);
  {
    test::CapturedStderr log;
    // The second half of the Y array serves as the interleaved plane: ten rows of 64 bytes from
    // offset 640 end exactly at its 1280 bytes. The third plane may be null for this format.
    renderer->FillBuffer(p.y.data(), p.y.data() + 640, nullptr);
    EXPECT_THAT(log.Text(), HasSubstr("##FillBuffer NV12 d3drect.Pitch:80 (w:64 h:20) pY:"));
  }
  // The interleaved rows start after the 20 Y rows, so row 0 is expected at byte 80 * 20 = 1600.
  for (std::size_t row = 0; row < 10; ++row)
    EXPECT_EQ(std::memcmp(fake->video_surface.data() + pitch * (20 + row), p.y.data() + 640 + row * 64, 64), 0);

  // Packed formats: one block of pitch x height bytes.
  std::vector<std::uint8_t> block(pitch * 20);
  // The source already has the surface's pitch. A caller must supply pitch times height, here 80 *
  // 20 = 1600 bytes, because the block is copied without looking at the width.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);
  // All six packed formats share one copy path and one log text, which says ARGB even for YUY2 and
  // UYVY.
  for (std::int32_t format : {kFormatYUY2, kFormatUYVY, kFormatA8R8G8B8, kFormatX8R8G8B8, kFormatR5G6B5,
                              kFormatX1R5G5B5}) {
    renderer->CreateVideoSurface(64, 20, format);
    test::CapturedStderr log;
    renderer->FillBuffer(block.data(), nullptr, nullptr);
    EXPECT_THAT(log.Text(), HasSubstr("##FillBuffer ARGB d3drect.Pitch:80 (w:64 h:20)"));
    EXPECT_EQ(std::memcmp(fake->video_surface.data(), block.data(), block.size()), 0) << format;
  }

  // Anything else: nothing copied, still unlocked.
  renderer->CreateVideoSurface(64, 20, 0x34324241);
  fake->Take();
  // An unknown format still reports success, and the lock is paired with its unlock.
  EXPECT_EQ(renderer->FillBuffer(block.data(), nullptr, nullptr), S_OK);
  EXPECT_EQ(fake->Take(), (Calls{"LockRect video-surface flags=0x4000", "UnlockRect video-surface"}));
  // Creating the surface anew filled it with 0xEE again, so a single copied byte of another value
  // would be noticed.
  EXPECT_TRUE(std::all_of(fake->video_surface.begin(), fake->video_surface.end(), [](auto b) { return b == 0xEE; }));
}

TEST_F(RendererTest, ABusySurfaceDropsThePictureButTheSceneIsStillDrawn) {
  Ready();
  // The lock does not wait for the device. When the surface is still in use the new picture is
  // skipped and Display carries on with S_OK.
  fake->script.fail["LockRect"] = D3DERR_WASSTILLDRAWING;
  Picture p;
  EXPECT_EQ(renderer->Display(p.y.data(), p.v.data(), p.u.data()), S_OK);
  const Calls calls = fake->Take();
  EXPECT_EQ(calls.front(), "LockRect video-surface flags=0x4000");
  // The scene follows the failed lock directly; a lock that was not granted must not be unlocked.
  EXPECT_EQ(calls[1], kSceneCalls.front());
  EXPECT_EQ(calls.back(), "Present (1,1,319,239)");
}

TEST_F(RendererTest, SceneFailures) {
  Ready();
  fake->script.fail["BeginScene"] = D3DERR_INVALIDCALL;
  EXPECT_EQ(renderer->DrawScene(), D3DERR_INVALIDCALL);
  // A scene that never began must not be ended, so BeginScene is the last call.
  EXPECT_EQ(fake->Take().back(), "BeginScene");

  // Once the scene is open, a failing step skips the steps after it but still reaches EndScene.
  // The step's error is returned, and nothing is presented.
  for (const char* step : {"SetFVF", "SetVertexShader", "SetPixelShader", "SetStreamSource", "SetTexture",
                           "DrawPrimitive"}) {
    SCOPED_TRACE(step);
    // Without this the previous step would go on failing and end the scene before the step under
    // test.
    fake->script.fail.clear();
    fake->script.fail[step] = D3DERR_INVALIDCALL;
    Picture p;
    EXPECT_EQ(renderer->Display(p.y.data(), p.v.data(), p.u.data()), D3DERR_INVALIDCALL);
    const Calls calls = fake->Take();
    EXPECT_EQ(calls.back(), "EndScene");
    EXPECT_THAT(calls[calls.size() - 2], HasSubstr(step));
  }
  fake->script.fail.clear();
  fake->script.fail["EndScene"] = D3DERR_INVALIDCALL;
  // When the drawing itself went well, the result of EndScene is the result of the scene.
  EXPECT_EQ(renderer->DrawScene(), D3DERR_INVALIDCALL);
}

TEST_F(RendererTest, NoDeviceNoSurfaceNothingDrawn) {
  EXPECT_EQ(renderer->DrawScene(), -1);
  EXPECT_EQ(renderer->FillBuffer(nullptr, nullptr, nullptr), -1);
  renderer->Initialize(&window);
  // A device alone is not enough: without a video surface there is nothing to lock, and the result
  // is the same -1.
  EXPECT_EQ(renderer->FillBuffer(nullptr, nullptr, nullptr), -1);
  Picture p;
  // No video surface yet: 1.
  renderer->CreateVideoSurface(64, 20, kFormatYV12);
  renderer->DestroyVideoSurface();
  EXPECT_EQ(renderer->Display(p.y.data(), p.v.data(), p.u.data()), 1);
}

TEST_F(RendererTest, DisplayWithoutADeviceMakesOneAgain) {
  Ready();
  renderer->UnInitialize();
  fake->Take();
  Picture p;
  test::CapturedStderr log;
  // Display initialises again with the window and the surface size it was given earlier, then
  // fills, draws and presents in the same call.
  EXPECT_EQ(renderer->Display(p.y.data(), p.v.data(), p.u.data()), S_OK);
  EXPECT_THAT(test::LogLines(log.Text()), ElementsAre("##Display  CreateVideoSurface hr:0\n"));
  const Calls calls = fake->Take();
  EXPECT_EQ(calls.front(), "CreateObject");
  EXPECT_EQ(calls.back(), "Present (1,1,319,239)");

  // A device that cannot be made: 1, nothing drawn.
  renderer->UnInitialize();
  fake->script.object = false;
  fake->Take();
  EXPECT_EQ(renderer->Display(p.y.data(), p.v.data(), p.u.data()), 1);
  // The retry stops at its first failing step, and Display turns that failure into 1.
  EXPECT_EQ(fake->Take(), Calls{"CreateObject"});
}

TEST_F(RendererTest, AResizedWindowRecreatesTheDeviceBeforePresenting) {
  Ready();
  // Raises the zoom from 1 to 2, so that the reset caused by the resize can be seen below.
  renderer->AddZoom(1.0f);
  d3dInitCount = 1;
  // The renderer is not told about the new size. It finds out in Present, rebuilds the device and
  // the video surface, and only then presents.
  window.SetSize({200, 100});
  Picture p;
  test::CapturedStderr log;
  EXPECT_EQ(renderer->Display(p.y.data(), p.v.data(), p.u.data()), S_OK);
  EXPECT_THAT(test::LogLines(log.Text()),
              ElementsAre("##Present  reInitialize\n", "##Present  CreateVideoSurface hr:0\n"));
  const Calls calls = fake->Take();
  EXPECT_THAT(calls, ::testing::Contains(HasSubstr("CreateDevice flags=0x44 bb=200x100")));
  EXPECT_EQ(calls.back(), "Present (1,1,199,99)");
  // Rebuilding the device also puts the zoom back to 1, while the device is still counted once.
  EXPECT_EQ(renderer->GetZoomState().zoom, 1.0f);
  EXPECT_EQ(d3dInitCount, 1);
}

TEST_F(RendererTest, LostDeviceSleepsAndReportsTheLoss) {
  Ready();
  fake->script.present = D3DERR_DEVICELOST;
  fake->script.cooperative_level = D3DERR_DEVICELOST;
  // While the device stays lost, the renderer pauses once for 25 ms and hands the loss to the
  // caller. It tries no reset and releases nothing.
  EXPECT_EQ(renderer->Present(), D3DERR_DEVICELOST);
  EXPECT_EQ(fake->Take(), (Calls{"Present (1,1,319,239)", "TestCooperativeLevel"}));
  EXPECT_EQ(sleeps, std::vector<int>{25});
}

TEST_F(RendererTest, DeviceReadyForResetReleasesResetsAndRecreates) {
  Ready();
  fake->script.present = D3DERR_DEVICELOST;
  fake->script.cooperative_level = D3DERR_DEVICENOTRESET;
  // The result is still an error although the reset went through, because this frame was not
  // shown. The next Display brings the picture back.
  EXPECT_EQ(renderer->Present(), D3DERR_DEVICENOTRESET);
  Calls calls = fake->Take();
  // Direct3D 9 refuses Reset while default-pool resources are alive, so the surfaces, the texture
  // and the vertex buffer go first. The object and the device stay, unlike in UnInitialize.
  const Calls head = {"Present (1,1,319,239)", "TestCooperativeLevel", "Release video-surface", "Release rt-surface",
                      "Release rt-texture", "Release vertex-buffer", "Reset bb=320x240"};
  // Guards the iterator range below, which would run past the end of a shorter record.
  ASSERT_GT(calls.size(), head.size());
  EXPECT_EQ(Calls(calls.begin(), calls.begin() + static_cast<long>(head.size())), head);
  // The video surface is created last, with the size and format remembered from before.
  EXPECT_EQ(calls.back(), "CreateOffscreenPlainSurface video-surface 64x20 format=0x32315659 pool=0");
  EXPECT_TRUE(sleeps.empty());

  // The picture comes back.
  fake->script.present = S_OK;
  Picture p;
  EXPECT_EQ(renderer->Display(p.y.data(), p.v.data(), p.u.data()), S_OK);
}

TEST_F(RendererTest, AFailingPresentIsNeverASuccess) {
  Ready();
  fake->script.present = D3DERR_INVALIDCALL;
  // The device reports itself healthy although Present failed. The renderer must return the error
  // of Present, not this S_OK.
  fake->script.cooperative_level = S_OK;
  EXPECT_EQ(renderer->Present(), D3DERR_INVALIDCALL);
}

// One row of the table below: kAdd uses a, kAt and kPan use x and y, kReset uses none. The field
// after holds zoom, pan, previous zoom and anchor, in that order.
struct ZoomStep {
  enum Kind { kAdd, kAt, kPan, kReset } kind;
  float a = 0;
  std::int32_t x = 0, y = 0;
  ZoomState after;
};

// ZoomAt shifts the pan by anchor times zoom change: 100 * (1.2 - 1) = 20 to the left. One Pan
// moves at most 200 across and 100 down or up, so (250,-150) turns (-20,-10) into (180,-110). At
// zoom 1 the pan is cleared and both calls do nothing, yet previous zoom and anchor keep their
// values until ResetTransform. Zoom never drops below 1, even after adding -5.
TEST_F(RendererTest, ZoomAndPanTable) {
  // Each row runs on the state the row before left.
  const ZoomStep steps[] = {
      {ZoomStep::kAdd, 0.2f, 0, 0, {1.2f, 0, 0, 1, 0, 0}},
      {ZoomStep::kAt, 0, 100, 50, {1.2f, -20, -10, 1.2f, 100, 50}},
      {ZoomStep::kPan, 0, 250, -150, {1.2f, 180, -110, 1.2f, 100, 50}},
      {ZoomStep::kPan, 0, 100, -99, {1.2f, 280, -209, 1.2f, 100, 50}},
      {ZoomStep::kPan, 0, -250, 150, {1.2f, 80, -109, 1.2f, 100, 50}},
      {ZoomStep::kAdd, -0.2f, 0, 0, {1, 0, 0, 1.2f, 100, 50}},
      {ZoomStep::kAt, 0, 10, 10, {1, 0, 0, 1.2f, 100, 50}},
      {ZoomStep::kPan, 0, 300, 300, {1, 0, 0, 1.2f, 100, 50}},
      // Back up to 1.2 with previous zoom 1.2: dz is 0, the pan stays.
      {ZoomStep::kAdd, 0.2f, 0, 0, {1.2f, 0, 0, 1.2f, 100, 50}},
      {ZoomStep::kAt, 0, 30, 40, {1.2f, 0, 0, 1.2f, 30, 40}},
      {ZoomStep::kAdd, -5, 0, 0, {1, 0, 0, 1.2f, 30, 40}},
      {ZoomStep::kReset, 0, 0, 0, {1, 0, 0, 1, 0, 0}},
  };
  int row = 0;
  for (const ZoomStep& s : steps) {
    SCOPED_TRACE(row++);
    switch (s.kind) {
      case ZoomStep::kAdd: EXPECT_FLOAT_EQ(renderer->AddZoom(s.a), s.after.zoom); break;
      case ZoomStep::kAt: renderer->ZoomAt(320, 240, s.x, s.y); break;
      case ZoomStep::kPan: renderer->Pan(s.x, s.y); break;
      case ZoomStep::kReset: renderer->ResetTransform(); break;
    }
    const ZoomState t = renderer->GetZoomState();
    EXPECT_FLOAT_EQ(t.zoom, s.after.zoom);
    // The pan comes from products with the inexact 1.2f - 1, so it is compared with a tolerance.
    EXPECT_NEAR(t.pan_x, s.after.pan_x, 1e-3);
    EXPECT_NEAR(t.pan_y, s.after.pan_y, 1e-3);
    EXPECT_FLOAT_EQ(t.previous_zoom, s.after.previous_zoom);
    EXPECT_EQ(t.anchor_x, s.after.anchor_x);
    EXPECT_EQ(t.anchor_y, s.after.anchor_y);
  }
}

TEST_F(RendererTest, TheSceneViewIsZoomThenPan) {
  Ready();
  renderer->AddZoom(1);
  renderer->ZoomAt(320, 240, 100, 60);  // pan = c - 2c = (-100, -60)
  renderer->DrawScene();
  // Zoom first gives 2 * 10 - 100 = -80. Panning first would give 2 * (10 - 100) = -180, so the
  // order of the two matrices matters.
  const Vec4 p = TransformPoint({10, 20, 0, 1}, fake->transforms[Transform::kView]);
  EXPECT_FLOAT_EQ(p.x, 2 * 10 - 100);
  EXPECT_FLOAT_EQ(p.y, 2 * 20 - 60);
}

TEST_F(RendererTest, OperationsNothingCallsYet) {
  EXPECT_EQ(renderer->GetFlag(), 1);
  renderer->SetFlag(7);
  EXPECT_EQ(renderer->GetFlag(), 7);
  EXPECT_EQ(renderer->ReleasePixelShader(), S_OK);
  EXPECT_EQ(renderer->ReleaseVertexShader(), S_OK);
  EXPECT_EQ(renderer->RemoveOverlay(3), S_OK);
  EXPECT_EQ(renderer->ClearOverlays(), S_OK);
  EXPECT_TRUE(fake->Take().empty());

  // Without a device there is nothing to ask, so the check fails at once.
  EXPECT_EQ(renderer->CheckFormatConversion(kFormatYV12), E_FAIL);
  Ready();
  EXPECT_EQ(renderer->CheckFormatConversion(kFormatYV12), S_OK);
  // The 22 in both lines is the display format that CreateDevice also received.
  EXPECT_EQ(fake->Take(), (Calls{"CheckDeviceFormat adapter=22 usage=0 format=0x32315659",
                                 "CheckDeviceFormatConversion 0x32315659->22"}));
  fake->script.fail["CheckDeviceFormat"] = D3DERR_NOTAVAILABLE;
  EXPECT_EQ(renderer->CheckFormatConversion(kFormatYV12), D3DERR_NOTAVAILABLE);
  // A format the adapter rejects ends the check before the conversion is asked about.
  EXPECT_EQ(fake->Take().size(), 1u);
}

TEST_F(RendererTest, CapturesReportTheirSizeAndCopyOnlyIntoABufferThatFits) {
  Ready();
  std::int32_t w = 0, h = 0, stride = 0;
  // A null buffer is a size query: the outputs are filled and no pixel is copied, but the back
  // buffer that was fetched is still released.
  EXPECT_EQ(renderer->CaptureRenderTarget(nullptr, 0, &w, &h, &stride), S_OK);
  EXPECT_EQ(std::tie(w, h, stride), std::make_tuple(8, 2, 32));
  EXPECT_EQ(fake->Take(), (Calls{"GetRenderTarget 0", "GetDesc back-buffer", "Release back-buffer"}));

  // Exactly the needed size: a stride of 8 * 4 = 32 bytes times 2 rows.
  std::vector<std::uint8_t> buffer(64, 0xAA);
  EXPECT_EQ(renderer->CaptureRenderTarget(buffer.data(), buffer.size(), &w, &h, &stride), S_OK);
  EXPECT_EQ(fake->Take(),
            (Calls{"GetRenderTarget 0", "GetDesc back-buffer",
                   "CreateOffscreenPlainSurface capture-surface 8x2 format=0x16 pool=2",
                   "GetRenderTargetData back-buffer->capture-surface", "LockRect capture-surface flags=0x8810",
                   "UnlockRect capture-surface", "Release capture-surface", "Release back-buffer"}));
  EXPECT_EQ(buffer[63], 63);

  // One byte short of 64: the call is refused and the buffer keeps its fill value.
  std::vector<std::uint8_t> small(63, 0xAA);
  EXPECT_NE(renderer->CaptureRenderTarget(small.data(), small.size(), &w, &h, &stride), S_OK);
  EXPECT_EQ(small[0], 0xAA);

  EXPECT_EQ(renderer->CaptureVideoSurface(nullptr, 0, &w, &h, &stride), S_OK);
  EXPECT_EQ(std::tie(w, h, stride), std::make_tuple(64, 20, 256));
  fake->Take();
  std::vector<std::uint8_t> picture(64 * 4 * 20);
  EXPECT_EQ(renderer->CaptureVideoSurface(picture.data(), picture.size(), &w, &h, &stride), S_OK);
  // The YV12 surface cannot be copied out as it is; StretchRect converts it to four bytes per
  // pixel, which is why the stride is 64 * 4 = 256. Its target has to be in the default pool,
  // hence pool=0.
  EXPECT_EQ(fake->Take(), (Calls{"CreateOffscreenPlainSurface capture-surface 64x20 format=0x16 pool=0",
                                 "StretchRect video-surface(all)->capture-surface(all) filter=2",
                                 "LockRect capture-surface flags=0x8810", "UnlockRect capture-surface",
                                 "Release capture-surface"}));
  EXPECT_NE(renderer->CaptureVideoSurface(picture.data(), picture.size() - 1, &w, &h, &stride), S_OK);
}

}  // namespace
}  // namespace cv::video
