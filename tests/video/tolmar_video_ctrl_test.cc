#include "video/tolmar_video_ctrl.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/captured_stderr.h"
#include "tests/video/log_lines.h"
#include "video/click_classifier.h"
#include "video/fake_video_device.h"
#include "video/i420_planes.h"

namespace cv {
namespace {

using ::testing::ElementsAre;
using video::ClickClassifier;
using video::FakeVideoDevice;
using Kind = ClickClassifier::Kind;

std::vector<std::string> g_events;
void RecordClick(int index, VideoCtrlHost*) { g_events.push_back("click " + std::to_string(index)); }
void RecordDblClick(int index, VideoCtrlHost*) { g_events.push_back("dblclick " + std::to_string(index)); }

class VideoCtrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events.clear();
    // A limit left at 1 by an earlier test would make the first picture of the next one fail
    // before it reached the device.
    video::d3dInitCount = 0;
    video::gpuLimitReached = 0;
    auto device = std::make_unique<FakeVideoDevice>();
    // The control takes ownership of the device just below; this pointer is for scripting and
    // reading it, and holds as long as ctrl does.
    fake = device.get();
    ctrl = std::make_unique<CTolmarVideoCtrl>(
        7, &host, [this](std::function<void()> task) { posted.push_back(std::move(task)); }, std::move(device));
    ctrl->OnSizeAllocate(320, 240);
  }

  // A picture whose every byte says where it lies.
  static std::vector<std::uint8_t> Picture(int w, int h) {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h * 3 / 2);
    // Takes bits 24 to 31 of the product, so neighbours differ widely: byte 1 is 0x9E and byte 2
    // is 0x3C. A plane copied from a wrong offset or with a wrong stride then fails the
    // comparison.
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
    return p;
  }

  void RunPosted() {
    // The list is emptied before the tasks run, so a task that posts another one adds to a fresh
    // list and not to the one being walked.
    auto tasks = std::move(posted);
    posted.clear();
    for (auto& t : tasks) t();
  }

  VideoCtrlHost host{nullptr, nullptr, RecordClick, RecordDblClick, {}};
  FakeVideoDevice* fake = nullptr;
  std::unique_ptr<CTolmarVideoCtrl> ctrl;
  std::vector<std::function<void()>> posted;
};

TEST(I420PlaneOffsets, UAndVFollowTheFullHeightLuma) {
  struct Case {
    int w, h;
    std::uint64_t u, v;
  };
  for (const Case& c : {Case{1280, 722, 924160, 1155200},
                        // Odd sides: chroma planes of (w + 1) / 2 x (h + 1) / 2.
                        Case{1281, 723, 926163, 926163 + 641 * 362}, Case{321, 241, 77361, 77361 + 161 * 121},
                        Case{1, 1, 1, 2},
                        // Past 2^31 without wrapping.
                        Case{8192, 8192, 8192ull * 8192, 8192ull * 8192 * 5 / 4}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(video::I420PlaneOffsets(c.w, c.h).u, c.u);
    EXPECT_EQ(video::I420PlaneOffsets(c.w, c.h).v, c.v);
  }
}

TEST_F(VideoCtrlTest, RowsBelowTheCutAreNotShownAndChromaComesFromTheFullHeightPlanes) {
  ctrl->ShowLoading();
  const std::vector<std::uint8_t> p = Picture(1280, 722);
  EXPECT_EQ(ctrl->DisplayVideo(p.data(), 1280, 722, 0), 0);
  EXPECT_EQ(ctrl->surface_width(), 1280u);
  EXPECT_EQ(ctrl->surface_height(), 720u);
  EXPECT_EQ(fake->video_height, 720u);
  // Surface rows are pitch bytes apart, which need not equal the width, so offsets into the
  // surface use the pitch and offsets into the picture use 1280.
  const std::size_t pitch = static_cast<std::size_t>(fake->video_pitch);
  const std::uint8_t* s = fake->video_surface.data();
  EXPECT_EQ(std::memcmp(s + 719 * pitch, p.data() + 719 * 1280, 1280), 0);
  // The surface holds V before U while the picture holds U before V, so the planes change places.
  // The source offsets still count 722 luma rows although 720 are shown; counting 720 would shift
  // both colours.
  EXPECT_EQ(std::memcmp(s + 720 * pitch, p.data() + 1155200, 640), 0) << "V";
  EXPECT_EQ(std::memcmp(s + 720 * pitch + (pitch / 2) * 360, p.data() + 924160, 640), 0) << "U";

  const std::vector<std::uint8_t> whole = Picture(1920, 1080);
  EXPECT_EQ(ctrl->DisplayVideo(whole.data(), 1920, 1080, 0), 0);
  EXPECT_EQ(ctrl->surface_height(), 1080u);
}

TEST_F(VideoCtrlTest, FlagTwoFiftyFiveDrawsNothing) {
  ctrl->ShowLoading();
  const std::vector<std::uint8_t> p = Picture(64, 40);
  // Drops the calls made so far, so that the empty list below speaks for DisplayVideo alone.
  fake->Take();
  EXPECT_EQ(ctrl->DisplayVideo(p.data(), 64, 40, 255), 0);
  EXPECT_TRUE(fake->Take().empty());
  EXPECT_EQ(ctrl->surface_width(), 0u);
}

// Without ShowLoading the window is idle and drops the picture. The result then tells whether the
// logo could be painted: -1 here, 0 for a widget that is on the screen.
TEST_F(VideoCtrlTest, AnIdleWindowOnlyRepaintsItsLogo) {
  const std::vector<std::uint8_t> p = Picture(64, 40);
  test::CapturedStderr log;
  // Not realised: there is nowhere to paint.
  EXPECT_EQ(ctrl->DisplayVideo(p.data(), 64, 40, 0), -1);
  EXPECT_THAT(test::LogLines(log.Text()), ElementsAre("@@ DisplayVideo noVideo!..."));
  EXPECT_TRUE(fake->Take().empty());
}

TEST_F(VideoCtrlTest, SizesTheRendererRefusesFailForThisWindowOnly) {
  ctrl->ShowLoading();
  // The buffer holds just 64 x 40, so the oversized cases must be refused before any pixel is
  // read.
  const std::vector<std::uint8_t> p = Picture(64, 40);
  struct Case {
    int w, h;
  };
  for (Case c : {Case{64, 9}, Case{64, 0}, Case{0, 40}, Case{-64, 40}, Case{64, -20}, Case{8193, 40},
                 Case{64, 8200}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(ctrl->DisplayVideo(p.data(), c.w, c.h, 0), -1);
    // Refusing a size must not raise the shared limit, or one odd stream would stop the other
    // windows from initialising.
    EXPECT_EQ(video::gpuLimitReached, 0);
  }
  EXPECT_EQ(ctrl->DisplayVideo(nullptr, 64, 40, 0), -1);
  EXPECT_TRUE(fake->Take().empty());
  EXPECT_EQ(ctrl->DisplayVideo(p.data(), 64, 40, 0), 0);
}

TEST_F(VideoCtrlTest, AFailingInitializeSetsTheGpuLimitForEveryWindow) {
  ctrl->ShowLoading();
  fake->script.object = false;
  const std::vector<std::uint8_t> p = Picture(64, 40);
  {
    test::CapturedStderr log;
    EXPECT_EQ(ctrl->DisplayVideo(p.data(), 64, 40, 0), -1);
    // The lines run from the inside out: the renderer, then the control with the HRESULT, then the
    // summary. -2147467259 is E_FAIL, and the count is still 0 because nothing was set up.
    EXPECT_THAT(test::LogLines(log.Text()),
                ElementsAre("Initialize Direct3DCreate9 Failed\n", "m_D3D.Initialize ret:-2147467259\n",
                            "Initialize_d3d ret:-1 d3dInitCount:0 w:64 h:40 \n"));
  }
  EXPECT_EQ(video::gpuLimitReached, 1);
  EXPECT_EQ(ctrl->surface_width(), 0u) << "the size is unchanged, so the next picture tries again";

  // While the limit holds no window re-initialises.
  fake->script.object = true;
  // The device would succeed now, so an empty call list afterwards proves that the limit alone
  // turned the picture away.
  fake->Take();
  EXPECT_EQ(ctrl->DisplayVideo(p.data(), 64, 40, 0), -1);
  EXPECT_TRUE(fake->Take().empty());

  // Any renderer's UnInitialize lifts it.
  video::D3D9RenderImpl other(std::make_unique<FakeVideoDevice>());
  // The flag is shared, so a renderer with a device of its own clears it for this control as well.
  other.UnInitialize();
  EXPECT_EQ(ctrl->DisplayVideo(p.data(), 64, 40, 0), 0);
  EXPECT_EQ(video::d3dInitCount, 1);
}

TEST_F(VideoCtrlTest, AFailingSurfaceKeepsTheNewSizeAndLaterPicturesDrawNothing) {
  ctrl->ShowLoading();
  const std::vector<std::uint8_t> p = Picture(64, 40);
  ASSERT_EQ(ctrl->DisplayVideo(p.data(), 64, 40, 0), 0);
  // The failure comes later than in the test above, after the device itself was set up. The count
  // is therefore 1 in the log and the new size has already been stored.
  fake->script.fail["CreateOffscreenPlainSurface"] = video::E_OUTOFMEMORY;
  const std::vector<std::uint8_t> q = Picture(96, 60);
  {
    test::CapturedStderr log;
    EXPECT_EQ(ctrl->DisplayVideo(q.data(), 96, 60, 0), -1);
    EXPECT_THAT(test::LogLines(log.Text()), ElementsAre("Initialize_d3d ret:-2147024882 d3dInitCount:1 w:96 h:60 \n"));
  }
  EXPECT_EQ(video::gpuLimitReached, 1);
  EXPECT_EQ(ctrl->surface_width(), 96u);
  // The size now matches the stored one, so no new initialisation is tried: the answer is 1,
  // nothing drawn, and not the -1 of a refused one.
  EXPECT_EQ(ctrl->DisplayVideo(q.data(), 96, 60, 0), 1);
}

TEST_F(VideoCtrlTest, ANewSizeRecreatesTheRendererAndLogsAFailureAfterUnInitialize) {
  ctrl->ShowLoading();
  const std::vector<std::uint8_t> p = Picture(64, 40);
  ASSERT_EQ(ctrl->DisplayVideo(p.data(), 64, 40, 0), 0);
  fake->Take();
  const std::vector<std::uint8_t> q = Picture(96, 60);
  ASSERT_EQ(ctrl->DisplayVideo(q.data(), 96, 60, 0), 0);
  const std::vector<std::string> calls = fake->Take();
  // The old object has to go before anything is created for the new size.
  EXPECT_EQ(calls.front(), "Release object");
  EXPECT_THAT(calls, ::testing::Contains("CreateOffscreenPlainSurface video-surface 96x60 format=0x32315659 pool=0"));

  // Going back to 64 x 40 is a size change again, which is what brings the renderer to
  // GetDeviceCaps.
  fake->script.fail["GetDeviceCaps"] = video::E_FAIL;
  test::CapturedStderr log;
  EXPECT_EQ(ctrl->DisplayVideo(p.data(), 64, 40, 0), -1);
  EXPECT_EQ(test::LogLines(log.Text()).at(1), "m_D3D.Initialize ret:-2147467259 after UnInitialize \n");
}

TEST_F(VideoCtrlTest, LoadingAndClearingResetZoomAndPan) {
  ctrl->renderer().AddZoom(1);
  ctrl->renderer().Pan(300, 0);
  ctrl->ShowLoading();
  EXPECT_EQ(ctrl->renderer().GetZoomState().zoom, 1.0f);
  EXPECT_TRUE(ctrl->video_active());
  EXPECT_TRUE(ctrl->loading());
  // Zoomed again so that ClearVideo has something to reset by itself.
  ctrl->renderer().AddZoom(1);
  ctrl->ClearVideo();
  EXPECT_EQ(ctrl->renderer().GetZoomState().zoom, 1.0f);
  EXPECT_FALSE(ctrl->video_active());
}

TEST_F(VideoCtrlTest, WheelZoomsAboutTheCursorInNotches) {
  struct Step {
    int delta;
    float zoom;
    float pan_x;
  };
  // Cursor at (100, 50) throughout.
  const Step steps[] = {{60, 1, 0}, {120, 1.2f, -20}, {-100, 1.2f, -20}, {-120, 1, 0}, {-120, 1, 0}};
  for (const Step& s : steps) {
    ctrl->OnMouseWheel(s.delta, 100, 50);
    EXPECT_FLOAT_EQ(ctrl->renderer().GetZoomState().zoom, s.zoom) << s.delta;
    EXPECT_NEAR(ctrl->renderer().GetZoomState().pan_x, s.pan_x, 1e-3) << s.delta;
  }
}

TEST_F(VideoCtrlTest, DragPansOnReleaseInWholeHundreds) {
  // A drag at zoom 1 moves nothing, as the picture already fits the window.
  ctrl->OnLButtonDown(1000, 100, 100);
  ctrl->OnLButtonUp(0, 350, 100);
  EXPECT_EQ(ctrl->renderer().GetZoomState().pan_x, 0) << "zoom 1";

  ctrl->renderer().AddZoom(1);
  ctrl->OnLButtonDown(5000, 100, 100);
  test::CapturedStderr log;
  // The drag is 350 - 100 = 250 pixels, which pans by 200; the odd 50 is dropped.
  ctrl->OnLButtonUp(0x8, 350, 100);
  EXPECT_THAT(test::LogLines(log.Text()), ElementsAre("OnNcLButtonUp == nHitTest:8 p(350,100))\n"));
  EXPECT_EQ(ctrl->renderer().GetZoomState().pan_x, 200);
  EXPECT_EQ(ctrl->renderer().GetZoomState().pan_y, 0);
}

TEST_F(VideoCtrlTest, ClicksAndDoubleClicksReachTheHostOnceEach) {
  // The first press reports its click at once, without waiting for a second press. The second is
  // 200 ms later and 2 pixels off, so it makes the double-click.
  ctrl->OnLButtonDown(1000, 10, 10);
  ctrl->OnLButtonDown(1200, 12, 11);  // the second press of a double-click
  ctrl->OnLButtonDown(1300, 12, 11);  // after a double-click: a click again
  EXPECT_EQ(g_events, (std::vector<std::string>{"click 7", "dblclick 7", "click 7"}));
  EXPECT_TRUE(ctrl->selected());

  g_events.clear();
  // Fired by hand the order is reversed, double-click first.
  ctrl->FireClickCallbacks();
  EXPECT_EQ(g_events, (std::vector<std::string>{"dblclick 7", "click 7"}));
}

TEST_F(VideoCtrlTest, AClickOnAnotherWindowEndsTheDoubleClick) {
  // The 64 windows share their host and so one count of clicks.
  CTolmarVideoCtrl other(8, &host, [this](std::function<void()> task) { posted.push_back(std::move(task)); },
                         std::make_unique<FakeVideoDevice>());
  ctrl->OnLButtonDown(1000, 10, 10);
  other.OnLButtonDown(1100, 10, 10);
  ctrl->OnLButtonDown(1200, 10, 10);
  ctrl->OnLButtonDown(1300, 10, 10);
  EXPECT_EQ(g_events, (std::vector<std::string>{"click 7", "click 8", "click 7", "dblclick 7"}));
}

TEST(ClickClassifier, Table) {
  struct Press {
    std::uint32_t time;
    int x, y;
    Kind kind;
    int window = 0;
  };
  const std::vector<std::vector<Press>> cases = {
      {{0, 0, 0, Kind::kClick}, {400, 5, -5, Kind::kDoubleClick}},
      {{0, 0, 0, Kind::kClick}, {401, 0, 0, Kind::kClick}, {500, 0, 0, Kind::kDoubleClick}},
      {{0, 0, 0, Kind::kClick}, {10, 6, 0, Kind::kClick}, {20, 6, 0, Kind::kDoubleClick}},
      {{0, 0, 0, Kind::kClick}, {1, 0, 0, Kind::kDoubleClick}, {2, 0, 0, Kind::kClick}, {3, 0, 0, Kind::kDoubleClick}},
      {{0xFFFFFF00u, 3, 3, Kind::kClick}, {0x50, 3, 3, Kind::kDoubleClick}},  // the clock wraps
      // Another window: a click, and the count starts over there.
      {{0, 0, 0, Kind::kClick, 1}, {10, 0, 0, Kind::kClick, 2}, {20, 0, 0, Kind::kClick, 1},
       {30, 0, 0, Kind::kDoubleClick, 1}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ClickClassifier classifier(400, 5);
    for (const Press& p : cases[i]) EXPECT_EQ(classifier.Press(p.window, p.time, p.x, p.y), p.kind) << "case " << i;
  }
}

TEST_F(VideoCtrlTest, AtMostOneRedrawIsPendingPerWindow) {
  ctrl->ShowLoading();
  ctrl->SetSelected(1);
  ctrl->DrawFrame();
  // Three requests, one task. Running it must let the next request post again, or the window would
  // stop repainting.
  EXPECT_EQ(posted.size(), 1u);
  RunPosted();
  ctrl->DrawFrame();
  EXPECT_EQ(posted.size(), 1u);
}

// Paints the control into an image and reads pixels back.
class Canvas {
 public:
  Canvas(CTolmarVideoCtrl& ctrl, int w, int h) : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h)) {
    cairo_t* cr = cairo_create(surface_);
    ctrl.Paint(cr, w, h);
    cairo_destroy(cr);
    // Cairo may still hold drawing back; the flush makes the image bytes current before At() reads
    // them directly.
    cairo_surface_flush(surface_);
  }
  ~Canvas() { cairo_surface_destroy(surface_); }
  // RGB24 pixels are native 32-bit words whose top byte is unused, hence the mask. Rows are a
  // stride apart, not w * 4.
  std::uint32_t At(int x, int y) const {
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    std::uint32_t v;
    std::memcpy(&v, data + y * cairo_image_surface_get_stride(surface_) + x * 4, 4);
    return v & 0xFFFFFF;
  }
  // Light means that red, green and blue are all at least 0xC0, so the pure red frame does not
  // count as text. x1 and y1 are exclusive.
  bool AnyLightIn(int x0, int y0, int x1, int y1) const {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if ((At(x, y) & 0xC0C0C0) == 0xC0C0C0) return true;
    return false;
  }

 private:
  cairo_surface_t* surface_;
};

TEST_F(VideoCtrlTest, PaintsFrameLogoLoadingAndPicture) {
  {
    Canvas idle(*ctrl, 320, 240);
    EXPECT_EQ(idle.At(0, 0), 0x808080u);
    EXPECT_EQ(idle.At(319, 239), 0x808080u);
    EXPECT_EQ(idle.At(160, 120), 0x000000u) << "no logo: black";
  }
  ctrl->SetSelected(1);
  ctrl->ShowLoading();
  {
    Canvas loading(*ctrl, 320, 240);
    EXPECT_EQ(loading.At(0, 120), 0xFF0000u);
    EXPECT_TRUE(loading.AnyLightIn(10, 10, 130, 26));
    EXPECT_FALSE(loading.AnyLightIn(140, 30, 300, 200));
  }
  // A presented picture replaces the text; the frame stays around it.
  std::int32_t stride = 0;
  // 318 x 238 is the window less the one-pixel frame on each side.
  std::uint8_t* pixels = ctrl->frames().BeginFrame(318, 238, &stride);
  for (int i = 0; i < stride * 238; i += 4) pixels[i + 1] = 0xFF;  // green
  ctrl->frames().Publish(1, 1);
  {
    Canvas shown(*ctrl, 320, 240);
    EXPECT_EQ(shown.At(1, 1), 0x00FF00u);
    // This point lies where the loading text was looked for, so green here also shows that the
    // text is gone.
    EXPECT_EQ(shown.At(20, 15), 0x00FF00u);
    EXPECT_EQ(shown.At(0, 0), 0xFF0000u);
    EXPECT_FALSE(ctrl->loading());
  }
  ctrl->ClearVideo();
  Canvas cleared(*ctrl, 320, 240);
  EXPECT_EQ(cleared.At(20, 15), 0x000000u);
}

}  // namespace
}  // namespace cv

namespace cv {
namespace {
TEST_F(VideoCtrlTest, IdleWindowsStretchTheLogo) {
  // The arguments are 8 bits per sample and then 4 x 4 pixels, so finding blue at both (3, 3) and
  // (100, 75) takes stretching.
  GdkPixbuf* logo = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 4);
  gdk_pixbuf_fill(logo, 0x0000FF00);
  host.logo = logo;
  {
    Canvas idle(*ctrl, 200, 150);
    EXPECT_EQ(idle.At(100, 75), 0x0000FFu);
    EXPECT_EQ(idle.At(3, 3), 0x0000FFu);
    EXPECT_EQ(idle.At(0, 75), 0x808080u);
  }
  // The host must stop pointing at the logo before the reference is given up.
  host.logo = nullptr;
  g_object_unref(logo);
}
}  // namespace
}  // namespace cv
