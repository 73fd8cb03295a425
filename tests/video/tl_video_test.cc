#include "video/tl_video.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "device/sdk_callbacks.h"
#include "tests/bridge/fake_page_sink.h"
#include "tests/support/captured_stderr.h"
#include "tests/video/fake_tl_video_owner.h"
#include "tests/video/log_lines.h"
#include "video/render_rules.h"

namespace cv {
namespace {

using ::testing::ElementsAre;
using Calls = std::vector<std::string>;

TEST(RenderPause, FollowsTheBusynessOfTheLibrary) {
  // The values sit on both sides of each threshold: 11 gives 0 but 10 gives 1, 7 gives 1 but 6
  // gives 2, 4 gives 2 but 3 gives 5.
  const std::pair<int, int> table[] = {{11, 0}, {40, 0}, {10, 1}, {7, 1}, {6, 2}, {4, 2}, {3, 5}, {0, 5}, {-1, 5}};
  for (auto [busy, pause] : table) EXPECT_EQ(video::RenderPause(busy), pause) << busy;
}

TEST(ComputeRenderArea, ClientLessThePageBandsTimesTheScale) {
  struct Case {
    int width, height;
    bool full;
    double scale;
    video::RenderArea area;
  };
  // The bands are 240 wide and 90 high, times the scale: 1920 - 240 = 1680, and at scale 2 it is
  // 1920 - 480 = 1440. The fourth case is 1000 - 43885.7, cut towards zero to -42885. A client
  // smaller than the bands gives a negative area, not zero.
  const Case cases[] = {
      {1920, 1080, false, 1.0, {1680, 990}},
      {1920, 1080, false, 2.0, {1440, 900}},
      {1920, 1080, true, 2.0, {1920, 1080}},
      {1000, 700, false, 1920 / 10.5, {-42885, -15757}},
      {100, 50, false, 1.0, {-140, -40}},
  };
  for (const Case& c : cases) EXPECT_EQ(video::ComputeRenderArea(c.width, c.height, c.full, c.scale, 1920, 1080), c.area);
}

TEST(KeyPresses, AHeldKeyActsOncePerPress) {
  video::KeyPresses key;
  // While the key stays down the later trues fire nothing; the false at index 4 arms it again, so
  // index 5 fires.
  const bool down[] = {false, true, true, true, false, true, false, false};
  const bool fired[] = {false, true, false, false, false, true, false, false};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(key.Pressed(down[i]), fired[i]) << i;
}

KevoHandle g_manager = 0;
KevoHandle FakeCreateManager(int, SdkCallbackTable*) { return g_manager; }

// TLVideo without a connector manager: the render thread ends at once, so
// everything else can be tried without a display.
class TLVideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_manager = 0;
    g_renderWnd = 0;
  }

  std::unique_ptr<TLVideo> Make() {
    TLVideo::Options options;
    options.sdk.CreateConnectorManager = FakeCreateManager;
    options.table = &table;
    options.screen_width = 1920;
    options.screen_height = 1080;
    // Asked again on later calls, so a test can take the page away after construction.
    options.page = [this] { return page_present ? &page : nullptr; };
    return std::make_unique<TLVideo>(&owner, 1920, 1080, options);
  }

  SdkCallbackTable table{};
  FakeTLVideoOwner owner;
  FakePageSink page;
  bool page_present = true;
};

TEST_F(TLVideoTest, FillsTheTableKeepingItsContextAndFillsTheInitBlock) {
  int client = 0;
  // Values planted before construction show what it keeps and what it replaces: context survives,
  // 12345 becomes 0x1005 and the reserved 7 becomes 0.
  table.context = &client;
  table.windows[5] = 12345;
  g_sdkInitBlock.reserved[100] = 7;
  test::CapturedStderr log;
  auto video = Make();
  EXPECT_THAT(test::LogLines(log.Text()), ElementsAre("## 创建网络句柄失败\n"));
  EXPECT_EQ(table.context, &client);
  EXPECT_EQ(table.OnDrawFrame, sdk_callbacks::OnDrawFrame);
  EXPECT_EQ(table.OnSdkException, sdk_callbacks::OnSdkException);
  for (int i = 0; i < kKevoWindowCount; ++i) EXPECT_EQ(table.windows[i], 0x1000u + i);
  for (std::uint8_t b : g_sdkInitBlock.reserved) ASSERT_EQ(b, 0);
  ASSERT_NE(g_sdkInitBlock.hook1, nullptr);
  EXPECT_EQ(g_sdkInitBlock.hook1, g_sdkInitBlock.hook2);
  g_sdkInitBlock.hook1();  // does nothing
  EXPECT_EQ(video->ConnMgr(), 0u);
  EXPECT_EQ(video->width(), 1680);
  EXPECT_EQ(video->height(), 990);
  video->Stop();
  EXPECT_EQ(video->gl(), 0u) << "no manager: no renderer";
}

TEST_F(TLVideoTest, SelectWinTellsThePageForWindowsInRangeOnly) {
  auto video = Make();
  // 63 is the last valid index; 64 and -1 change neither the selection nor the page's events.
  video->SelectWin(63);
  video->SelectWin(64);
  video->SelectWin(-1);
  EXPECT_EQ(video->GetSelectedWin(), 63);
  EXPECT_EQ(page.events(), (Calls{"{\"cmd\":\"OnSelectWin\",\"index\":63}"}));
  page_present = false;
  video->SelectWin(4);
  EXPECT_EQ(video->GetSelectedWin(), 4) << "the selection changes without a page";
  EXPECT_EQ(page.events().size(), 1u);
}

TEST_F(TLVideoTest, PageWidthSetsTheScale) {
  auto video = Make();
  // 1920 / 960 = 2. A width of 10 is ignored and the old scale stays, while 10.5 is taken.
  video->SetPageWidth(960, 0);
  EXPECT_DOUBLE_EQ(video->scale(), 2.0);
  video->SetPageWidth(10, 0);
  EXPECT_DOUBLE_EQ(video->scale(), 2.0);
  video->SetPageWidth(10.5, 0);
  EXPECT_DOUBLE_EQ(video->scale(), 1920 / 10.5);
}

TEST_F(TLVideoTest, ResizeBeforeTheRendererExistsOnlyLogs) {
  auto video = Make();
  test::CapturedStderr log;
  video->ResizeWindow(1920, 1080, true);
  EXPECT_THAT(test::LogLines(log.Text()), ElementsAre("@@ TLVideo::ResizeWindow \n"));
  EXPECT_EQ(video->width(), 1680);
}

TEST_F(TLVideoTest, WindowCommandsReachTheMainWindow) {
  auto video = Make();
  video->RequestSplit(3);
  video->ShowRenderWindows();
  video->HideRenderWindows();
  video->SetVideoWinMax(2);
  // Out of range, so the selection stays at 2.
  video->SetVideoWinMax(64);
  video->ShowLoginEnd();
  EXPECT_EQ(owner.Calls(), (Calls{"PostSplitByWeb 3", "SetVideoVisible 1", "SetVideoVisible 0", "OnVideoCtrlEvent 2 0",
                                  "EnterMaxMode 2"}));
  EXPECT_EQ(video->GetSelectedWin(), 2);
}

TEST_F(TLVideoTest, SoftDoubleClickFiresDoubleClickThenClick) {
  auto video = Make();
  // The reverse of a real mouse, where the first press has already reported its click before the
  // double-click is known.
  video->SoftDoubleClick(5);
  video->SoftDoubleClick(70);
  EXPECT_EQ(owner.Calls(), (Calls{"dblclick 5", "click 5"}));
  EXPECT_EQ(video->GetSelectedWin(), 5);
}

TEST_F(TLVideoTest, VideoOperationsReachTheirWindowAndIgnoreOthers) {
  auto video = Make();
  const std::vector<std::uint8_t> picture(64 * 40 * 3 / 2, 16);
  EXPECT_EQ(video->DisplayVideo(picture.data(), 64, 40, 0, 64), 1);
  EXPECT_EQ(video->DisplayVideo(picture.data(), 64, 40, 0, -1), 1);
  // An idle window drops pictures, so loading has to come first for the picture to reach the
  // renderer.
  video->ShowLoading(3);
  video->ShowLoading(64);
  EXPECT_TRUE(owner.ctrl(3).video_active());
  EXPECT_EQ(video->DisplayVideo(picture.data(), 64, 40, 0, 3), 0);
  EXPECT_EQ(owner.ctrl(3).surface_width(), 64u);
  {
    test::CapturedStderr log;
    video->CloseVideo(3);
    video->CloseVideo(64);
    EXPECT_THAT(test::LogLines(log.Text()), ElementsAre("TLVideo::CloseVideo:3 \n"));
  }
  EXPECT_FALSE(owner.ctrl(3).video_active());
}

TEST_F(TLVideoTest, InputPause) {
  auto video = Make();
  EXPECT_FALSE(video->InputPaused());
  video->SetInputPaused(1);
  EXPECT_TRUE(video->InputPaused());
  video->SetInputPaused(0);
  EXPECT_FALSE(video->InputPaused());
}

}  // namespace
}  // namespace cv
