#include "client/loading_box.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using cv::LoadingDialogModel;

struct RecordingClient : cv::LoadingBoxClient {
  // Page events and input pauses go into one log, so a comparison of the log also checks their
  // order.
  void SendToPage(const std::string& event) override { log.push_back(event); }
  void SetInputPaused(int paused) override { log.push_back("SetInputPaused " + std::to_string(paused)); }
  std::vector<std::string> log;
};

const std::string kOpened = "{\"cmd\":\"OnLoadingBox\",\"result\":\"success\"}";
std::string Closed(int type) {
  return "{\"cmd\":\"OnCloseLoadingBox\",\"result\":\"success\",\"type\":" + std::to_string(type) + "}";
}

struct LoadingBoxTest : testing::Test {
  LoadingBoxTest() { state.SetClient(&client); }
  // Declared before state, so it is destroyed after it and the pointer given to SetClient stays
  // valid.
  RecordingClient client;
  CLoadingBox state;
};

TEST_F(LoadingBoxTest, TimeoutAndCancelRules) {
  const struct {
    int timeout;
    int user_close;
    bool cancel_enabled;
    // In milliseconds: 3 becomes 3000, while 0 and -1 mean no timeout at all. 2147483647 seconds
    // would be far above the int range in milliseconds, so the result stops at 2147483647.
    std::optional<std::int64_t> timeout_ms;
  } cases[] = {
      {3, 0, false, 3000},
      {-1, 1, true, std::nullopt},
      {0, 1, true, std::nullopt},
      {2, 2, false, 2000},  // only 1 allows cancel
      {2147483647, 0, false, 2147483647},  // clamped: no overflow
  };
  for (const auto& c : cases) {
    state.SetRequest("text", c.timeout, static_cast<std::uint8_t>(c.user_close));
    LoadingDialogModel box(state);
    const LoadingDialogModel::Opened opened = box.Open();
    EXPECT_EQ(opened.cancel_enabled, c.cancel_enabled) << c.timeout;
    EXPECT_EQ(opened.timeout_ms, c.timeout_ms) << c.timeout;
  }
}

// Type 1 in the close event stands for the timeout, 0 for the user's cancel and 2 for a request
// through the state.
TEST_F(LoadingBoxTest, TimeoutClosesWithTypeOneAndEndsInputPause) {
  state.SetRequest("Wait", 3, 0);
  LoadingDialogModel box(state);
  box.Open();
  EXPECT_TRUE(state.IsOpen());
  box.OnTimeout();
  box.OnTimeout();  // the box is gone: nothing more
  EXPECT_FALSE(state.IsOpen());
  EXPECT_EQ(client.log, (std::vector<std::string>{kOpened, Closed(1), "SetInputPaused 0"}));
}

TEST_F(LoadingBoxTest, CancelClosesWithTypeZero) {
  state.SetRequest("Wait", -1, 1);
  LoadingDialogModel box(state);
  box.Open();
  box.OnCancel();
  EXPECT_EQ(client.log, (std::vector<std::string>{kOpened, Closed(0), "SetInputPaused 0"}));
}

TEST_F(LoadingBoxTest, AnimationCyclesTwelveFramesAndShowsText) {
  state.SetRequest("\xe5\x8a\xa0\xe8\xbd\xbd", -1, 0);
  LoadingDialogModel box(state);
  box.Open();
  std::vector<std::string> frames;
  // Fourteen ticks pass the end of the twelve frames: index 11 is timg12 and index 12 is timg1
  // again.
  for (int i = 0; i < 14; ++i) {
    const LoadingDialogModel::Tick tick = box.OnTick();
    EXPECT_EQ(tick.label, L"\u52a0\u8f7d");  // the request fields reset in the state do not reach the box
    EXPECT_FALSE(tick.close);
    frames.push_back(tick.frame_path);
  }
  EXPECT_EQ(frames.front(), "res/timg1.bmp");
  EXPECT_EQ(frames[11], "res/timg12.bmp");
  EXPECT_EQ(frames[12], "res/timg1.bmp");
}

TEST_F(LoadingBoxTest, CloseRequestTakenAtNextTick) {
  state.SetRequest("Wait", -1, 0);
  LoadingDialogModel box(state);
  box.Open();
  state.RequestClose();
  EXPECT_TRUE(box.OnTick().close);
  EXPECT_TRUE(box.closed());
  EXPECT_EQ(client.log, (std::vector<std::string>{kOpened, Closed(2), "SetInputPaused 0"}));
}

TEST_F(LoadingBoxTest, RequestBeforeOpenIsLost) {
  // Open drops a request left from before, otherwise the new box would close at its first tick.
  state.RequestClose();  // no box yet
  state.SetRequest("Wait", -1, 0);
  LoadingDialogModel box(state);
  box.Open();
  EXPECT_FALSE(box.OnTick().close);
  EXPECT_FALSE(box.closed());
}

TEST_F(LoadingBoxTest, TwoBoxesShareOneState) {
  state.SetRequest("one", -1, 0);
  LoadingDialogModel first(state);
  first.Open();
  state.SetRequest("two", -1, 0);
  LoadingDialogModel second(state);
  second.Open();
  state.RequestClose();
  // The pending close sits in the shared state and is cleared when taken, so one request closes
  // one box.
  EXPECT_TRUE(second.OnTick().close);  // whichever ticks first takes the request
  EXPECT_FALSE(first.OnTick().close);
  // After either box has closed the state is closed: further requests are lost.
  state.RequestClose();
  EXPECT_FALSE(first.OnTick().close);
  EXPECT_FALSE(first.closed());
}

TEST_F(LoadingBoxTest, AnotherBoxSetsTheClientWhileAnOpenOneReportsThroughIt) {
  // Each "LoadingBox" command sets the client on the dispatcher thread; the
  // open box reports through it on the main thread (TSan checks the pair).
  std::thread dispatcher([this] {
    for (int i = 0; i < 2000; ++i) state.SetClient(&client);
  });
  for (int i = 0; i < 200; ++i) {
    state.SetOpen(1);
    state.NotifyClosed(cv::kCloseByCancel);
  }
  dispatcher.join();
  EXPECT_EQ(client.log.size(), 600u);
}

}  // namespace
