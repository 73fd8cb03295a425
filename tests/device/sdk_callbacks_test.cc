// The device library's callbacks: their page events (exact texts that also
// parse as JSON), pictures, audio gate, fisheye set-up and exception hook.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <functional>
#include <memory>

#include "device/device_events.h"
#include "tests/device/device_test_support.h"
#include "tests/support/captured_stderr.h"

namespace cv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace cb = sdk_callbacks;

Json::Value Parse(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text << ": " << errors;
  return value;
}

class SdkCallbacksTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    conn_ = ConnectWith(7, 3);
    sink_.Clear();
  }
  void* ctx() { return client_.get(); }
  std::uint32_t conn_ = 0;
};

struct EventCase {
  const char* name;
  std::function<void(void* ctx, std::uint32_t conn)> fire;
  const char* text;
  const char* cmd;
};

TEST_F(SdkCallbacksTest, EventTexts) {
  const EventCase cases[] = {
      {"search", [](void* c, std::uint32_t n) { cb::OnSearchRecData(1, 100, 200, 3, n, 0x101, c); },
       R"({"cmd":"OnSearchRecData", "handle":1, "starttime":100, "endtime":200, "type":3, "conn":1, "theend":1, "usrdata":7})",
       "OnSearchRecData"},
      {"connected", [](void* c, std::uint32_t n) { cb::OnConnected(1, n, c); },
       R"({"cmd":"OnConnected","error":0,"handle":1,"conn":1, "usrdata":7})", "OnConnected"},
      {"disconnected", [](void* c, std::uint32_t n) { cb::OnDisconnected(1, n, -12, c); },
       R"({"cmd":"OnDisconnected","error":-12,"handle":1,"conn":1, "usrdata":7})", "OnDisconnected"},
      {"time", [](void* c, std::uint32_t n) { cb::OnPlaybackUpdateTime(1, -5, 8, 9, n, c); },
       R"({"cmd":"OnPlaybackUpdateTime","handle":1,"time":-5,"conn":1,"usrdata":7})", "OnPlaybackUpdateTime"},
      {"progress", [](void* c, std::uint32_t n) { cb::OnDownLoadProgressUpdate(1, 5000, 0, n, c); },
       R"({"cmd":"OnDownLoadProgressUpdate", "handle":1, "progressnum":5, "conn":1, "usrdata":7})",
       "OnDownLoadProgressUpdate"},
      {"first", [](void* c, std::uint32_t n) { cb::OnFirstFrame(1, 0x1FF, 1920, 1080, n, c); },
       R"({"cmd":"OnFirstFrame", "handle":1, "wallmode":255, "conn":1, "usrdata":7, "videowidth":1920, "videoheight":1080})",
       "OnFirstFrame"},
      {"vcon", [](void* c, std::uint32_t n) { cb::OnVconData(1, reinterpret_cast<const std::uint8_t*>("ab\0cd"), 5, n, c); },
       R"({"cmd":"OnVconData","handle":1,"buf":"YWI=","len":4,"conn":1,"usrdata":7})", "OnVconData"},
      {"unknown handle", [](void* c, std::uint32_t) { cb::OnConnected(4294967295u, 4294967295u, c); },
       R"({"cmd":"OnConnected","error":0,"handle":4294967295,"conn":4294967295, "usrdata":0})", "OnConnected"},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.name);
    sink_.Clear();
    c.fire(ctx(), conn_);
    const auto texts = sink_.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], c.text);
    const Json::Value v = Parse(texts[0]);
    EXPECT_EQ(v["cmd"].asString(), c.cmd);
  }
}

TEST_F(SdkCallbacksTest, SearchResultAlsoGoesToTheLog) {
  CapturedStderr log;
  cb::OnSearchRecData(1, 1, 2, 0, conn_, 1, ctx());
  EXPECT_THAT(log.Text(), HasSubstr(sink_.Texts().at(0) + "\n"));
}

TEST_F(SdkCallbacksTest, ConnectedWritesItsLineToStandardOutput) {
  cb::OnConnected(1, conn_, ctx());
  char expected[96];
  std::snprintf(expected, sizeof expected, "ppapi callback OnConnected, ctx:%p, conn:1\n", ctx());
  EXPECT_EQ(Stdout(), expected);
}

TEST_F(SdkCallbacksTest, DownloadProgressNumber) {
  struct Case {
    std::uint64_t value;
    std::int32_t progress;
    std::int32_t number;
  } cases[] = {{5000, 0, 5},      {99999, 0, 99999},   {88888, 0, 88888},
               {88888, 3, 3},     {999, 0, 0},         {4294967296ull + 99999, 0, 4295067},
               {0, -2, -2},       {4294967296000ull * 2, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(DownloadProgressNumber(c.value, c.progress), c.number) << c.value << "," << c.progress;
  }
}

TEST_F(SdkCallbacksTest, SerialPayloads) {
  struct Case {
    const char* bytes;
    std::int32_t len;
    const char* buf;
    int buf_len;
  } cases[] = {{"ab\0cd", 5, "YWI=", 4}, {"abc", 2, "YWI=", 4}, {"abc", 0, "", 0},
               {"abc", -1, "", 0},       {nullptr, 4, "", 0},     {"\0abc", 4, "", 0}};
  for (const Case& c : cases) {
    sink_.Clear();
    cb::OnVconData(1, reinterpret_cast<const std::uint8_t*>(c.bytes), c.len, conn_, ctx());
    const Json::Value v = Parse(sink_.Texts().at(0));
    EXPECT_EQ(v["buf"].asString(), c.buf);
    EXPECT_EQ(v["len"].asInt(), c.buf_len);
  }
}

TEST_F(SdkCallbacksTest, LargeSerialPayloadIsNeverCut) {
  const std::string big(300000, 'x');
  cb::OnVconData(1, reinterpret_cast<const std::uint8_t*>(big.data()), static_cast<std::int32_t>(big.size()), conn_,
                 ctx());
  const Json::Value v = Parse(sink_.Texts().at(0));
  EXPECT_EQ(v["len"].asInt(), 400000);
  EXPECT_EQ(v["usrdata"].asInt(), 7);
}

TEST_F(SdkCallbacksTest, FirstFrameOfAnUnknownHandleSendsNothing) {
  CapturedStderr log;
  cb::OnFirstFrame(1, 0, 10, 10, 99, ctx());
  EXPECT_THAT(sink_.Texts(), IsEmpty());
  EXPECT_THAT(log.Text(), HasSubstr("#simpleClient GetPModule_ctx end 0 \n"));
}

TEST_F(SdkCallbacksTest, NullContextDoesNothing) {
  const std::uint8_t pixel[6] = {1, 2, 3, 4, 5, 6};
  cb::OnSearchRecData(1, 1, 2, 0, conn_, 1, nullptr);
  cb::OnConnected(1, conn_, nullptr);
  cb::OnDisconnected(1, conn_, 0, nullptr);
  cb::OnPlaybackUpdateTime(1, 1, 0, 0, conn_, nullptr);
  cb::OnDownLoadProgressUpdate(1, 1, 1, conn_, nullptr);
  cb::OnFirstFrame(1, 0, 2, 1, conn_, nullptr);
  cb::OnVconData(1, pixel, 6, conn_, nullptr);
  cb::OnDrawFrame(0, pixel, 0, 2, 2, 0, nullptr, 3, 0);
  EXPECT_EQ(cb::OnFisheyeNotify(conn_, 1, nullptr), -1);
  cb::OnAudioData(conn_, pixel, 6, nullptr);
  EXPECT_THAT(sink_.Texts(), IsEmpty());
  EXPECT_EQ(video_.pictures[3].load(), 0);
  EXPECT_THAT(client_->PoolSnapshot().front().free, 0);
  EXPECT_THAT(DeviceCalls(), ::testing::Not(::testing::Contains(HasSubstr("SetInstallMode"))));
}

TEST_F(SdkCallbacksTest, DisconnectFreesTheConnectorEvenWithoutARecord) {
  cb::OnDisconnected(1, 55, 0, ctx());  // not in the pool: unchanged, event sent
  EXPECT_EQ(sink_.Texts().size(), 1u);
  EXPECT_EQ(client_->PoolSnapshot().front().free, 0);
  cb::OnDisconnected(1, conn_, 0, ctx());
  EXPECT_EQ(client_->PoolSnapshot().front().free, 1);
}

TEST_F(SdkCallbacksTest, PicturesGoToTheVideoSide) {
  const std::uint8_t picture[6] = {42, 0, 0, 0, 0, 0};
  cb::OnDrawFrame(9, picture, 9, 2, 2, 9, ctx(), 12, 255);
  EXPECT_EQ(video_.pictures[12].load(), 1);
  EXPECT_EQ(video_.last_width.load(), 2);
  EXPECT_EQ(video_.last_height.load(), 2);
  EXPECT_EQ(video_.last_flag.load(), 255);
  EXPECT_EQ(video_.last_first_byte.load(), 42);
  cb::OnDrawFrame(0, nullptr, 0, 2, 2, 0, ctx(), 12, 0);
  EXPECT_EQ(video_.pictures[12].load(), 1);
}

TEST_F(SdkCallbacksTest, AudioPlaysOnlyThroughTheGate) {
  const std::uint8_t block[4] = {};
  cb::OnAudioData(conn_, block, 4, ctx());
  EXPECT_EQ(kevo_sim::GetCounters().play_audio, 0u);
  client_->SetModuleAllowAudio(conn_, 1);
  cb::OnAudioData(conn_, block, 4, ctx());  // allowed but not the current audio connection
  EXPECT_EQ(kevo_sim::GetCounters().play_audio, 0u);
  client_->ExchangeAudioConn(conn_);
  cb::OnAudioData(conn_, block, 4, ctx());
  EXPECT_EQ(kevo_sim::GetCounters().play_audio, 1u);
}

TEST_F(SdkCallbacksTest, FisheyeSetsUpTheWindow) {
  client_->Connect(Dict({{"connstr", Str("f")}, {"installmode", Num(-3)}, {"ctx", Num(1)}}), 9, 0, nullptr);
  kevo_sim::ClearLog();
  EXPECT_EQ(cb::OnFisheyeNotify(2, 4, ctx()), 0);
  EXPECT_EQ(client_->GetPModule_ctx(2)->isfisheye, 1);
  EXPECT_THAT(DeviceCalls(), ElementsAre("KEVO_V2_SetInstallMode gl=0 mode=-3 win=9",
                                         "KEVO_V2_SwitchMode gl=0 mode=1 win=9 reserved=0"));
  EXPECT_EQ(Stdout(), "************************************OnFisheyeNotify : 4\n");
  kevo_sim::ClearLog();
  EXPECT_EQ(cb::OnFisheyeNotify(77, 4, ctx()), -1);
  EXPECT_THAT(DeviceCalls(), IsEmpty());
  EXPECT_THAT(sink_.Texts(), ElementsAre(R"({"cmd":"OnBeforeConnect", "conn":2, "winIndex":9, "usrdata":1})"));
}

TEST_F(SdkCallbacksTest, TalkResults) {
  cb::OnSpeakResult(0, 0, 0, 1, ctx());
  cb::OnSpeakResult(0, 0, 2, 0, ctx());
  cb::OnSpeakResult(0, 0, 2, 0x100, ctx());  // only the low byte counts
  cb::OnSpeakResult(0, 0, 1, 1, ctx());      // unknown type: nothing
  cb::OnSpeakResult(0, 0, 0, 1, nullptr);    // no context, no process client: nothing
  SetProcessDeviceClient(client_.get());
  cb::OnSpeakResult(0, 0, 0, 0, nullptr);
  SetProcessDeviceClient(nullptr);
  EXPECT_THAT(sink_.Texts(), ElementsAre(R"({"cmd":"OnSpeakCall","result":"success"})",
                                         R"({"cmd":"OnSpeaking","result":"failed"})",
                                         R"({"cmd":"OnSpeaking","result":"failed"})",
                                         R"({"cmd":"OnSpeakCall","result":"failed"})"));
}

std::atomic<int> g_crash_paths{0};

TEST_F(SdkCallbacksTest, ExceptionHookRunsTheCrashPath) {
  SetSdkExceptionPath([] { ++g_crash_paths; });
  kevo_sim::RaiseException();
  kevo_sim::Advance(0);
  SetSdkExceptionPath(nullptr);
  EXPECT_EQ(g_crash_paths.load(), 1);
}

TEST_F(SdkCallbacksTest, InstalledTableHoldsEveryCallback) {
  SdkCallbackTable t{};
  InstallSdkCallbacks(t);
  EXPECT_EQ(t.context, nullptr);
  EXPECT_EQ(t.OnSearchRecData, &cb::OnSearchRecData);
  EXPECT_EQ(t.OnConnected, &cb::OnConnected);
  EXPECT_EQ(t.OnDisconnected, &cb::OnDisconnected);
  EXPECT_EQ(t.OnPlaybackUpdateTime, &cb::OnPlaybackUpdateTime);
  EXPECT_EQ(t.OnDownLoadProgressUpdate, &cb::OnDownLoadProgressUpdate);
  EXPECT_EQ(t.OnFirstFrame, &cb::OnFirstFrame);
  EXPECT_EQ(t.OnVconData, &cb::OnVconData);
  EXPECT_EQ(t.OnDrawFrame, &cb::OnDrawFrame);
  EXPECT_EQ(t.OnFisheyeNotify, &cb::OnFisheyeNotify);
  EXPECT_EQ(t.OnAudioData, &cb::OnAudioData);
  EXPECT_EQ(t.OnSpeakResult, &cb::OnSpeakResult);
  EXPECT_EQ(t.OnSdkException, &cb::OnSdkException);
}

TEST_F(SdkCallbacksTest, LiveVideoFromTheLibraryReachesPageAndWindow) {
  KEVO_V2_OpenVideo(video_.mgr, 0, 0, 3, conn_, "");
  kevo_sim::Advance(20 + 1000);
  const auto texts = sink_.Texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], R"({"cmd":"OnConnected","error":0,"handle":1,"conn":1, "usrdata":7})");
  EXPECT_EQ(texts[1],
            R"({"cmd":"OnFirstFrame", "handle":1, "wallmode":0, "conn":1, "usrdata":7, "videowidth":352, "videoheight":288})");
  EXPECT_EQ(video_.pictures[3].load(), 25);
}

}  // namespace
}  // namespace cv::test
