// Whole device scenarios through the dispatcher on the stand-in library's
// virtual clock, and the library's threads firing while the dispatcher
// connects and disconnects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <memory>
#include <thread>

#include "tests/device/device_test_support.h"
#include "tests/support/temp_dir.h"

namespace cv::test {
namespace {

using ::testing::ElementsAre;

class DeviceScenarioTest : public DeviceCommandTest {
 protected:
  // The page events so far, which are then forgotten.
  std::vector<std::string> Events() {
    std::vector<std::string> out = sink_.Texts();
    sink_.Clear();
    return out;
  }
};

TEST_F(DeviceScenarioTest, ConnectWatchSearchPlayDownloadDisconnectReconnect) {
  TempDir dir;
  kevo_sim::DeviceScript script;
  script.audio_interval_ms = 0;
  script.records = {{3600, 4200, 0}, {7200, 7800, 1}};
  kevo_sim::SetScript("10.0.0.5:80", script);

  // Live video in window 5.
  EXPECT_TRUE(Run("connectvideo", Dict({{"connstr", Str("10.0.0.5:80")}, {"verify", Str("admin:pw")},
                                        {"ctx", Num(31)}, {"winindex", Num(5)}, {"channel", Num(0)},
                                        {"streamid", Num(0)}})));
  kevo_sim::Advance(100);
  EXPECT_THAT(Events(),
              ElementsAre(R"({"cmd":"OnBeforeConnect", "conn":1, "winIndex":5, "usrdata":31})",
                          R"({"cmd":"OnConnected","error":0,"handle":1,"conn":1, "usrdata":5})",
                          R"({"cmd":"OnFirstFrame", "handle":1, "wallmode":0, "conn":1, "usrdata":5, "videowidth":352, "videoheight":288})"));
  EXPECT_GT(video_.pictures[5].load(), 0);

  // Search, then play the second record back in window 6.
  EXPECT_TRUE(Run("searchrecord", Dict({{"starttime", Num(0)}, {"endtime", Num(86400)}, {"conn", Num(1)}})));
  kevo_sim::Advance(10);
  EXPECT_THAT(Events(),
              ElementsAre(R"({"cmd":"OnSearchRecData", "handle":1, "starttime":3600, "endtime":4200, "type":0, "conn":1, "theend":0, "usrdata":5})",
                          R"({"cmd":"OnSearchRecData", "handle":1, "starttime":7200, "endtime":7800, "type":1, "conn":1, "theend":1, "usrdata":5})"));
  EXPECT_TRUE(Run("startplayback", Dict({{"conn", Num(1)}, {"starttime", Num(7200)}, {"endtime", Num(7800)},
                                         {"winIndex", Num(6)}})));
  kevo_sim::Advance(2000);
  EXPECT_THAT(Events(),
              ElementsAre(R"({"cmd":"OnFirstFrame", "handle":1, "wallmode":0, "conn":1, "usrdata":6, "videowidth":352, "videoheight":288})",
                          R"({"cmd":"OnPlaybackUpdateTime","handle":1,"time":7201,"conn":1,"usrdata":6})",
                          R"({"cmd":"OnPlaybackUpdateTime","handle":1,"time":7202,"conn":1,"usrdata":6})"));
  EXPECT_TRUE(Run("pauseplayback", Dict({{"conn", Num(1)}, {"winIndex", Num(6)}})));
  kevo_sim::Advance(3000);
  EXPECT_THAT(Events(), ElementsAre());
  EXPECT_TRUE(Run("continueplayback", Dict({{"conn", Num(1)}, {"winIndex", Num(6)}})));
  EXPECT_TRUE(Run("fastPlayBack", Dict({{"conn", Num(1)}, {"fast", Num(8)}})));
  kevo_sim::Advance(200);
  EXPECT_THAT(Events(), ElementsAre(R"({"cmd":"onfastPlayBack","result":"success"})",
                                    R"({"cmd":"OnPlaybackUpdateTime","handle":1,"time":7203,"conn":1,"usrdata":6})"));
  EXPECT_TRUE(Run("stopplayback", Dict({{"conn", Num(1)}})));
  EXPECT_THAT(video_.calls(), ::testing::Contains("CloseVideo 6"));

  // Download the first record to a file.
  const std::string file = dir.File("rec.y4m");
  EXPECT_TRUE(Run("startdownloadplayback", Dict({{"conn", Num(1)}, {"starttime", Num(3600)}, {"endtime", Num(3610)},
                                                 {"output_file", Str(file)}})));
  kevo_sim::Advance(1100);
  const auto progress = Events();
  ASSERT_EQ(progress.size(), 12u);
  EXPECT_EQ(progress.front(),
            R"({"cmd":"OnDownLoadProgressUpdate", "handle":1, "progressnum":0, "conn":1, "usrdata":6})");
  EXPECT_EQ(progress.back(),
            R"({"cmd":"OnDownLoadProgressUpdate", "handle":1, "progressnum":99999, "conn":1, "usrdata":6})");
  std::int32_t high = 0, wide = 0, dur = 0;
  EXPECT_EQ(KEVO_V2_GetMediaInfo(file.c_str(), &high, &wide, &dur), 0);
  EXPECT_EQ(dur, 10);

  // Disconnect; the connector comes back for the next connection.
  EXPECT_TRUE(Run("disconnect", Dict({{"conn", Num(1)}})));
  kevo_sim::Advance(10);
  EXPECT_THAT(Events(), ElementsAre(R"({"cmd":"OnDisconnected","error":0,"handle":1,"conn":1, "usrdata":6})"));
  const int pictures = video_.pictures[5].load();
  kevo_sim::Advance(1000);
  EXPECT_EQ(video_.pictures[5].load(), pictures);

  EXPECT_TRUE(Run("connect", Dict({{"connstr", Str("10.0.0.5:80")}, {"ctx", Num(32)}, {"winindex", Num(7)}})));
  EXPECT_TRUE(Run("openvideo", Dict({{"conn", Num(1)}, {"winindex", Num(7)}})));
  kevo_sim::Advance(100);
  EXPECT_THAT(Events(),
              ElementsAre(R"({"cmd":"OnBeforeConnect", "conn":1, "winIndex":7, "usrdata":32})",
                          R"({"cmd":"OnConnected","error":0,"handle":1,"conn":1, "usrdata":7})",
                          R"({"cmd":"OnFirstFrame", "handle":1, "wallmode":0, "conn":1, "usrdata":7, "videowidth":352, "videoheight":288})"));
  EXPECT_EQ(client_->PoolSnapshot().size(), 1u);
}

TEST_F(DeviceScenarioTest, FailedAndSilentDevices) {
  kevo_sim::DeviceScript fail;
  fail.connect = kevo_sim::ConnectOutcome::kFail;
  fail.connect_error = -110;
  kevo_sim::DeviceScript silent;
  silent.connect = kevo_sim::ConnectOutcome::kSilent;
  kevo_sim::SetScript("bad", fail);
  kevo_sim::SetScript("mute", silent);
  Run("connectvideo", Dict({{"connstr", Str("bad")}, {"ctx", Num(1)}, {"winindex", Num(1)}}));
  Run("connectvideo", Dict({{"connstr", Str("mute")}, {"ctx", Num(2)}, {"winindex", Num(2)}}));
  kevo_sim::Advance(5000);
  EXPECT_THAT(Events(), ElementsAre(R"({"cmd":"OnBeforeConnect", "conn":1, "winIndex":1, "usrdata":1})",
                                    R"({"cmd":"OnBeforeConnect", "conn":2, "winIndex":2, "usrdata":2})",
                                    R"({"cmd":"OnDisconnected","error":-110,"handle":1,"conn":1, "usrdata":1})"));
  EXPECT_EQ(video_.pictures[1].load(), 0);
  EXPECT_EQ(video_.pictures[2].load(), 0);
  // The failed connector is free again, the silent one is not.
  Run("connect", Dict({{"connstr", Str("x")}, {"ctx", Num(3)}}));
  EXPECT_EQ(Events().back(), R"({"cmd":"OnBeforeConnect", "conn":1, "winIndex":0, "usrdata":3})");
}

// The library's threads, one per connection, deliver pictures, audio and
// events of live video, playback, search, download, recording, serial data
// and fisheye set-up while the dispatcher connects, opens, closes and
// disconnects (a test for the thread sanitizer build as much as for the
// results).
TEST_F(DeviceScenarioTest, LibraryThreadsFireWhileTheDispatcherWorks) {
  TempDir dir;
  kevo_sim::Reset(kevo_sim::Options{false});
  table_ = SdkCallbackTable{};
  InstallSdkCallbacks(table_);
  video_.mgr = KEVO_V2_CreateConnectorManager(0, &table_);
  StoreTableContext(table_, client_.get());
  kevo_sim::DeviceScript fast;
  fast.connect_delay_ms = 1;
  fast.frames_per_second = 200;
  fast.audio_interval_ms = 5;
  fast.width = 64;
  fast.height = 48;
  fast.fisheye = true;
  fast.download_step_ms = 1;
  kevo_sim::SetScript("d", fast);

  std::atomic<bool> stop{false};
  std::thread reader([&] {
    // Another reader of the records, as the library's own callbacks are.
    while (!stop.load()) {
      for (std::uint32_t conn = 1; conn <= 4; ++conn) (void)client_->CheckAudioConn(conn);
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < 60; ++round) {
    const int window = round % 4;
    Run("connectvideo", Dict({{"connstr", Str("d")}, {"ctx", Num(round)}, {"winindex", Num(window)}}));
    Run("openaudio", Dict({{"conn", Num(1 + round % 3)}}));
    Run("searchrecord", Dict({{"conn", Num(1 + round % 3)}, {"endtime", Num(7200)}}));
    const double other = 1 + (round + 2) % 3;
    Run("startplayback", Dict({{"conn", Num(other)}, {"starttime", Num(3600)}, {"endtime", Num(4200)},
                               {"winIndex", Num(4 + window)}}));
    Run("fastPlayBack", Dict({{"conn", Num(other)}, {"fast", Num(16)}}));
    Run("startdownloadplayback", Dict({{"conn", Num(other)}, {"starttime", Num(0)}, {"endtime", Num(20)},
                                       {"output_file", Str(dir.File("d" + std::to_string(round % 3)))}}));
    Run("startrecord", Dict({{"conn", Num(1 + round % 3)}, {"filename", Str(dir.File("r" + std::to_string(round)))}}));
    Run("changestreammode", Dict({{"conn", Num(1 + round % 3)}, {"streamid", Num(round % 2)}, {"winindex", Num(window)}}));
    Run("senddata", Dict({{"conn", Num(other)}, {"data", Str("ping")}}));
    Run("connectandsearchrecord", Dict({{"connstr", Str("d")}, {"ctx", Num(100 + round)}, {"endtime", Num(3600)}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Run("stoprecord", Dict({{"conn", Num(1 + round % 3)}}));
    Run("closevideo", Dict({{"conn", Num(1 + round % 3)}}));
    Run("disconnect", Dict({{"conn", Num(1 + (round + 1) % 3)}}));
    if (round % 10 == 9) Run("disconnectall");
  }
  stop = true;
  reader.join();
  kevo_sim::Reset();  // stops the library's thread before the client goes

  // Every event that reached the page is whole JSON.
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> parser(builder.newCharReader());
  for (const std::string& text : sink_.Texts()) {
    Json::Value v;
    EXPECT_TRUE(parser->parse(text.data(), text.data() + text.size(), &v, nullptr)) << text;
  }
  EXPECT_LE(client_->PoolSnapshot().size(), 120u);  // two connects a round
}

}  // namespace
}  // namespace cv::test
