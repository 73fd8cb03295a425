// The device commands through the dispatcher: device calls with their exact
// arguments (from the stand-in library's log), replies, window operations,
// standard output lines and results.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "tests/device/device_test_support.h"
#include "tests/support/captured_stderr.h"

namespace cv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Strings = std::vector<std::string>;

class DeviceCommandsTest : public DeviceCommandTest {
 protected:
  void SetUp() override {
    DeviceCommandTest::SetUp();
    video_.selected = 2;
  }

  // Connection 1 with "ctx" 7, connected, logs cleared.
  void ConnectOne() {
    ASSERT_EQ(ConnectWith(7), 1u);
    kevo_sim::Advance(20);
    Clear();
  }
  void Clear() {
    kevo_sim::ClearLog();
    sink_.Clear();
    video_.ClearCalls();
    environment_->standard_output.clear();
  }
};

struct CommandCase {
  const char* name;
  const char* command;
  PageValue dict;
  bool result;
  Strings calls;
  Strings page;
  Strings video;
  std::string standard_output;
  std::function<void(DeviceClient&)> before = nullptr;
};

TEST_F(DeviceCommandsTest, CommandsOnAConnection) {
  const std::string ok = "success";
  const CommandCase cases[] = {
      {"SpeakCall", "SpeakCall", Dict({{"channel", Num(1)}, {"conn", Num(1)}}), true,
       {"SpeakCommand mgr=1 conn=1 channel=1 command=0"}, {}, {}, ""},
      {"CancelCall", "CancelCall", Dict({{"channel", Num(1)}, {"conn", Num(1)}}), true,
       {"SpeakCommand mgr=1 conn=1 channel=1 command=1"}, {R"({"cmd":"OnCancelCall","result":"success"})"}, {}, ""},
      {"Speaking", "Speaking", Dict({{"channel", Num(1)}, {"conn", Num(1)}}), true,
       {"SpeakCommand mgr=1 conn=1 channel=1 command=2"}, {R"({"cmd":"OnSpeaking","result":"success"})"}, {}, ""},
      {"SpeakPause", "SpeakPause", Dict({{"channel", Num(1)}, {"conn", Num(1)}}), true,
       {"SpeakCommand mgr=1 conn=1 channel=1 command=3"}, {R"({"cmd":"OnSpeakPause","result":"success"})"}, {}, ""},
      {"audio_radio realtime", "audio_radio",
       Dict({{"channel", Num(2)}, {"conn", Num(1)}, {"file", Str("realtime")}, {"protocol", Str("rtp")},
             {"type", Num(3)}}),
       true, {"KEVO_V2_AudioRadio conn=1 channel=2 file=realtime type=3 protocol=rtp isreal=1"},
       {R"({"cmd":"on_audio_radio","result":"success"})"}, {}, ""},
      {"audio_radio other case", "audio_radio", Dict({{"conn", Num(1)}, {"file", Str("Realtime")}}), true,
       {"KEVO_V2_AudioRadio conn=1 channel=0 file=Realtime type=0 protocol= isreal=0"},
       {R"({"cmd":"on_audio_radio","result":"success"})"}, {}, ""},
      {"audio_radio prefix", "audio_radio", Dict({{"conn", Num(1)}, {"file", Str("realtime.wav")}}), true,
       {"KEVO_V2_AudioRadio conn=1 channel=0 file=realtime.wav type=0 protocol= isreal=0"},
       {R"({"cmd":"on_audio_radio","result":"success"})"}, {}, ""},
      {"Setp2pserverAddr", "Setp2pserverAddr", Dict({{"addr", Str("p2p.example:1")}}), true,
       {"KEVO_V2_SetP2PServer addr=p2p.example:1"}, {R"({"cmd":"onSetp2pserverAddr","result":"success"})"}, {}, ""},
      {"Setp2pserverAddr refused", "Setp2pserverAddr", Dict({{"addr", Str("x")}}), true,
       {"KEVO_V2_SetP2PServer addr=x"}, {R"({"cmd":"onSetp2pserverAddr","result":"failed"})"}, {}, "",
       [](DeviceClient&) { kevo_sim::SetP2PServerResult(-3); }},
      {"lv_auth_code 10 bytes", "lv_auth_code", Dict({{"auth_code", Str("0123456789")}}), true, {},
       {R"({"cmd":"onlv_auth_code","result":"failed"})"}, {}, ""},
      {"lv_auth_code 11 bytes", "lv_auth_code", Dict({{"auth_code", Str("0123456789A")}}), true,
       {"KEVO_V2_UpdateAuthcode code=0123456789A"}, {R"({"cmd":"onlv_auth_code","result":"success"})"}, {}, ""},
      {"lv_auth_code 4 wide characters", "lv_auth_code", Dict({{"auth_code", Str("码码码码")}}), true,
       {"KEVO_V2_UpdateAuthcode code=码码码码"}, {R"({"cmd":"onlv_auth_code","result":"success"})"}, {}, ""},
      {"fastPlayBack", "fastPlayBack", Dict({{"conn", Num(1)}, {"channel", Num(200)}, {"fast", Num(4)}}), true,
       {"KEVO_V2_DoFastPlayback mgr=1 channel=-56 conn=1 fast=4"}, {R"({"cmd":"onfastPlayBack","result":"success"})"},
       {}, ""},

      {"openvideo", "openvideo",
       Dict({{"channel", Num(200)}, {"stream", Num(1)}, {"winindex", Num(5)}, {"conn", Num(1)}}), true,
       {"KEVO_V2_OpenVideo mgr=1 channel=-56 stream=1 win=5 conn=1 url="}, {}, {"ShowLoading 5"},
       "ppapi  openvideo  openvideo  openvideo....\n"},
      {"openvideo selected window and url", "openvideo",
       Dict({{"video_url", Str("rtsp://cam/1")}, {"winindex", Num(64)}, {"conn", Num(1)}}), true,
       {"KEVO_V2_OpenVideo mgr=1 channel=0 stream=0 win=2 conn=1 url=rtsp://cam/1"}, {}, {"ShowLoading 2"},
       "ppapi  openvideo  openvideo  openvideo....\n"},
      {"disconnectvideo selected", "disconnectvideo", Dict({{"conn", Num(1)}, {"winindex", Num(-1)}}), true,
       {"KEVO_V2_DisconnectVideo mgr=1 channel=0 stream=0 win=2 conn=1"}, {}, {"CloseVideo 2"}, ""},
      {"disconnectvideo out of range", "disconnectvideo", Dict({{"conn", Num(1)}, {"winindex", Num(64)}}), false, {},
       {}, {}, "command == disconnectvideo index:64 error \n"},
      {"closevideo", "closevideo", Dict({{"channel", Num(1)}, {"stream", Num(2)}, {"conn", Num(1)}}), true,
       {"KEVO_V2_CloseVideo mgr=1 channel=1 stream=2 conn=1"}, {}, {"CloseVideo 7"}, ""},
      {"closevideo without record", "closevideo", Dict({{"conn", Num(9)}}), true,
       {"KEVO_V2_CloseVideo mgr=1 channel=0 stream=0 conn=9"}, {}, {}, ""},
      {"closevideo usrdata 70", "closevideo", Dict({{"conn", Num(1)}}), true,
       {"KEVO_V2_CloseVideo mgr=1 channel=0 stream=0 conn=1"}, {}, {"CloseVideo 70"}, "",
       [](DeviceClient& c) { c.SetModuleWinIndex(1, 70); }},
      {"disconnect", "disconnect", Dict({{"conn", Num(1)}, {"channel", Num(3)}}), true,
       {"KEVO_V2_DisconnectVideo mgr=1 channel=3 stream=0 win=7 conn=1"}, {}, {"CloseVideo 7"}, ""},
      {"disconnect without record", "disconnect", Dict({{"conn", Num(9)}}), true,
       {"KEVO_V2_DisconnectVideo mgr=1 channel=0 stream=0 win=0 conn=9"}, {}, {}, ""},
      {"disconnect usrdata 200", "disconnect", Dict({{"conn", Num(1)}}), false, {}, {}, {},
       "command == disconnect index:-56 error \n", [](DeviceClient& c) { c.SetModuleWinIndex(1, 200); }},
      {"disconnect usrdata 300", "disconnect", Dict({{"conn", Num(1)}}), true,
       {"KEVO_V2_DisconnectVideo mgr=1 channel=0 stream=0 win=44 conn=1"}, {}, {"CloseVideo 44"}, "",
       [](DeviceClient& c) { c.SetModuleWinIndex(1, 300); }},
      {"changestreammode", "changestreammode",
       Dict({{"conn", Num(1)}, {"channel", Num(1)}, {"oldstreamid", Num(0)}, {"streamid", Num(1)},
             {"winindex", Num(4)}}),
       true, {"KEVO_V2_ChangeStreamVideo mgr=1 channel=1 old=0 stream=1 win=4 conn=1"}, {}, {}, ""},
      {"changestreammode usrdata", "changestreammode", Dict({{"conn", Num(1)}, {"winindex", Num(-1)}}), true,
       {"KEVO_V2_ChangeStreamVideo mgr=1 channel=0 old=0 stream=0 win=7 conn=1"}, {}, {}, ""},
      {"changestreammode usrdata 70", "changestreammode", Dict({{"conn", Num(1)}, {"winindex", Num(-1)}}), false, {},
       {}, {}, "command == changestreammode index:70 error \n", [](DeviceClient& c) { c.SetModuleWinIndex(1, 70); }},
      {"changestreammode without record", "changestreammode", Dict({{"conn", Num(9)}, {"winindex", Num(-1)}}), false,
       {}, {}, {}, "command == changestreammode index:-1 error \n"},
      {"changestreammode conn 0", "changestreammode", Dict({{"winindex", Num(1)}}), false, {}, {}, {}, ""},
      {"disconnectall", "disconnectall", PageValue::NewDictionary(), true, {"KEVO_V2_DisconnectAll mgr=1"}, {}, {},
       ""},

      {"searchrecord", "searchrecord",
       Dict({{"starttime", Num(4000000000.0)}, {"endtime", Num(-1)}, {"channel", Num(1)}, {"conn", Num(1)}}), true,
       {"KEVO_V2_SearchRecrod mgr=1 starttime=4000000000 endtime=4294967295 channel=1 conn=1"}, {}, {},
       "SearchRecord starttime:4000000000, endtime:4294967295, channel:1, conn:1\n"},
      {"searchrecord conn 0", "searchrecord", Dict({{"starttime", Num(1)}}), false, {}, {}, {}, ""},
      {"startplayback", "startplayback",
       Dict({{"conn", Num(1)}, {"starttime", Num(100)}, {"endtime", Num(200)}, {"winIndex", Num(-1)}}), true,
       {"KEVO_V2_StartPlayback mgr=1 starttime=100 endtime=200 channel=0 win=2 conn=1 url="}, {}, {"ShowLoading 2"},
       ""},
      {"startplayback out of range", "startplayback", Dict({{"conn", Num(1)}, {"winIndex", Num(64)}}), false, {}, {},
       {}, "command == startplayback index:64 error \n"},
      {"startplayback conn 0", "startplayback", Dict({{"winIndex", Num(64)}}), false, {}, {}, {}, ""},
      {"stopplayback", "stopplayback", Dict({{"conn", Num(1)}, {"channel", Num(2)}}), true,
       {"KEVO_V2_StopPlayback mgr=1 channel=2 win=7 conn=1"}, {}, {"CloseVideo 7"}, ""},
      {"stopplayback without record", "stopplayback", Dict({{"conn", Num(9)}}), true,
       {"KEVO_V2_StopPlayback mgr=1 channel=0 win=0 conn=9"}, {}, {}, ""},
      {"stopplayback conn 0", "stopplayback", PageValue::NewDictionary(), false, {}, {}, {}, ""},
      {"pauseplayback", "pauseplayback", Dict({{"conn", Num(1)}, {"winIndex", Num(3)}, {"channel", Num(1)}}), true,
       {"KEVO_V2_PausePlaybackEx mgr=1 channel=1 win=3 conn=1"}, {}, {}, ""},
      {"pauseplayback negative window", "pauseplayback", Dict({{"conn", Num(1)}, {"winIndex", Num(-1)}}), false, {},
       {}, {}, "command == pauseplayback index:-1 error \n"},
      {"continueplayback", "continueplayback", Dict({{"conn", Num(1)}, {"winIndex", Num(3)}}), true,
       {"KEVO_V2_ContinuePlaybackEx mgr=1 conn=1"}, {}, {}, ""},
      {"continueplayback window 70", "continueplayback", Dict({{"conn", Num(1)}, {"winIndex", Num(70)}}), false, {},
       {}, {}, "command == continueplayback index:70 error \n"},
      {"startdownloadplayback", "startdownloadplayback",
       Dict({{"conn", Num(1)}, {"starttime", Num(1)}, {"endtime", Num(2)}, {"channel", Num(1)},
             {"output_file", Str("no-such-dir/a.y4m")}}),
       true,
       {"KEVO_V2_StartDownloadPlayback mgr=1 channel=1 conn=1 starttime=1 endtime=2 url= output=no-such-dir/a.y4m"},
       {}, {}, ""},
      {"startdownloadplayback climbing name", "startdownloadplayback",
       Dict({{"conn", Num(1)}, {"output_file", Str("a/../../b.y4m")}}), false, {}, {}, {},
       "command == startdownloadplayback index:-1 error \n"},
      {"startdownloadplayback conn 0", "startdownloadplayback", PageValue::NewDictionary(), false, {}, {}, {}, ""},
      {"stopdownloadplayback", "stopdownloadplayback", Dict({{"conn", Num(1)}, {"channel", Num(1)}}), true,
       {"KEVO_V2_StopDownloadPlayback mgr=1 channel=1 conn=1"}, {}, {}, ""},
      {"continuedownloadplayback", "continuedownloadplayback", Dict({{"conn", Num(1)}}), true,
       {"KEVO_V2_ContinueDownloadPlayback mgr=1 channel=0 conn=1"}, {}, {}, ""},
      {"pausedownloadplayback", "pausedownloadplayback", Dict({{"conn", Num(1)}}), true,
       {"KEVO_V2_PauseDownloadPlayback mgr=1 channel=0 conn=1"}, {}, {}, ""},
      {"download commands conn 0", "pausedownloadplayback", PageValue::NewDictionary(), false, {}, {}, {}, ""},

      {"capturepicture", "capturepicture", Dict({{"conn", Num(1)}, {"filename", Str("/no-such-dir/s.bmp")}}), true,
       {"KEVO_V2_CapturePicture mgr=1 conn=1 filename=/no-such-dir/s.bmp"}, {}, {}, ""},
      {"capturepicture climbing name", "capturepicture", Dict({{"conn", Num(1)}, {"filename", Str("../s.bmp")}}),
       false, {}, {}, {}, "command == capturepicture index:-1 error \n"},
      {"capturepicture conn 0", "capturepicture", Dict({{"filename", Str("s.bmp")}}), false, {}, {}, {}, ""},
      {"startrecord negative conn", "startrecord", Dict({{"conn", Num(-5)}, {"filename", Str("/no-such-dir/r")}}),
       true, {"KEVO_V2_StartRecord mgr=1 conn=4294967291 filename=/no-such-dir/r"}, {}, {}, ""},
      {"startrecord conn 0", "startrecord", Dict({{"filename", Str("r")}}), false, {}, {}, {}, ""},
      {"startrecord climbing name", "startrecord", Dict({{"conn", Num(1)}, {"filename", Str("x/..")}}), false, {}, {},
       {}, "command == startrecord index:-1 error \n"},
      {"stoprecord", "stoprecord", Dict({{"conn", Num(1)}}), true, {"KEVO_V2_StopRecord mgr=1 conn=1"}, {}, {}, ""},
      {"stoprecord negative conn", "stoprecord", Dict({{"conn", Num(-5)}}), false, {}, {}, {}, ""},
      {"senddata", "senddata", Dict({{"conn", Num(1)}, {"data", Str("hi")}, {"type", Num(2)}}), true,
       {"KEVO_V2_SendData mgr=1 data=hi len=2 conn=1 type=2"}, {}, {}, ""},
      {"senddata conn 0", "senddata", Dict({{"data", Str("hi")}}), false, {}, {}, {}, ""},
      {"ptzctrl", "ptzctrl",
       Dict({{"conn", Num(1)}, {"type", Num(3)}, {"channel", Num(2)}, {"param1", Num(4)}, {"param2", Num(-5)}}), true,
       {"KEVO_V2_PtzCtrl2 mgr=1 channel=2 type=3 param1=4 param2=-5 conn=1"}, {}, {}, ""},
      {"stopptz", "stopptz", Dict({{"conn", Num(0)}, {"channel", Num(2)}}), true,
       {"KEVO_V2_StopPtz mgr=1 channel=2 conn=0"}, {}, {}, ""},
      {"openaudio", "openaudio", Dict({{"conn", Num(1)}}), true, {}, {}, {}, ""},
      {"openaudio without conn", "openaudio", PageValue::NewDictionary(), false, {}, {}, {}, ""},
      {"closeaudio", "closeaudio", Dict({{"conn", Num(1)}}), true, {"KEVO_V2_StopAudio"}, {}, {}, ""},
      {"closeaudio without conn", "closeaudio", PageValue::NewDictionary(), false, {"KEVO_V2_StopAudio"}, {}, {}, ""},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ConnectOne();
    if (c.before) c.before(*client_);
    EXPECT_EQ(Run(c.command, c.dict), c.result);
    EXPECT_EQ(DeviceCalls(), c.calls);
    EXPECT_EQ(sink_.Texts(), c.page);
    EXPECT_EQ(video_.calls(), c.video);
    EXPECT_EQ(environment_->standard_output, c.standard_output);
  }
}

TEST_F(DeviceCommandsTest, WindowBindingOfTheVideoCommands) {
  ConnectOne();
  Run("openvideo", Dict({{"winindex", Num(5)}, {"conn", Num(1)}}));
  EXPECT_EQ(client_->GetUsrData(1), 5);
  Run("startplayback", Dict({{"conn", Num(1)}, {"winIndex", Num(9)}}));
  EXPECT_EQ(client_->GetUsrData(1), 9);
  EXPECT_EQ(client_->GetConnByWinIndex(9), 1u);
}

TEST_F(DeviceCommandsTest, ReplyPrecedesTheBroadcastCall) {
  ConnectOne();
  Run("audio_radio", Dict({{"conn", Num(1)}, {"file", Str("realtime")}}));
  EXPECT_THAT(Timeline(), ElementsAre(R"(page {"cmd":"on_audio_radio","result":"success"})",
                                      "sdk KEVO_V2_AudioRadio conn=1 channel=0 file=realtime type=0 protocol= isreal=1"));
  Clear();
  Run("Speaking", Dict({{"conn", Num(1)}}));
  EXPECT_THAT(Timeline(), ElementsAre("sdk SpeakCommand mgr=1 conn=1 channel=0 command=2",
                                      R"(page {"cmd":"OnSpeaking","result":"success"})"));
  kevo_sim::Advance(10);  // the library's own outcome follows
  EXPECT_EQ(sink_.Texts().back(), R"({"cmd":"OnSpeaking","result":"success"})");
  EXPECT_EQ(sink_.Texts().size(), 2u);
}

TEST_F(DeviceCommandsTest, SpeakCallLearnsItsOutcomeFromTheLibrary) {
  ConnectOne();
  Run("SpeakCall", Dict({{"conn", Num(1)}}));
  EXPECT_THAT(sink_.Texts(), IsEmpty());
  kevo_sim::Advance(10);
  EXPECT_THAT(sink_.Texts(), ElementsAre(R"({"cmd":"OnSpeakCall","result":"success"})"));
}

TEST_F(DeviceCommandsTest, ConnectChoosesItsWindowByRuleW2) {
  struct Case {
    PageValue window;
    bool present;
    int expected;
  } cases[] = {{Num(-1), true, 2}, {Num(64), true, 2}, {Num(100), true, 2}, {Num(7), true, 7}, {{}, false, 0}};
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    PageValue dict = Dict({{"connstr", Str("dev")}, {"ctx", Num(3)}});
    if (c.present) dict.Set("winindex", c.window);
    EXPECT_TRUE(Run("connect", dict));
    const std::string expected = R"({"cmd":"OnBeforeConnect", "conn":1, "winIndex":)" + std::to_string(c.expected) +
                                 R"(, "usrdata":3})";
    EXPECT_THAT(sink_.Texts(), ElementsAre(expected));
    EXPECT_THAT(DeviceCalls(), ::testing::Contains("KEVO_V2_ConnectDevice mgr=1 conn=1 connstr=dev verify= win=" +
                                                   std::to_string(c.expected) + " p2ptype=0 ext_verify="));
  }
}

TEST_F(DeviceCommandsTest, P2PKeyBlock) {
  Run("connect", Dict({{"p2pType", Num(3)}, {"ext_verify", Str("ev")}, {"video_url", Str("u")}, {"connstr", Str("a")}}));
  EXPECT_THAT(DeviceCalls(), ElementsAre("KEVO_V2_CreateConnector mgr=1 -> 1",
                                         "KEVO_V2_ConnectDevice mgr=1 conn=1 connstr=a verify= win=0 p2ptype=3 "
                                         "ext_verify=ev"));
  Clear();
  CapturedStderr log;
  Run("connect", Dict({{"p2pType", Num(2)}, {"connstr", Str("host:80")}, {"identity_id", Str("i")},
                       {"iot_id", Str("o")}, {"product_key", Str("p")}, {"device_name", Str("n")}}));
  EXPECT_THAT(DeviceCalls(), ElementsAre("KEVO_V2_regLvDevice connstr= identity_id=i iot_id=o product_key=p "
                                         "device_name=n",
                                         "KEVO_V2_CreateConnector mgr=1 -> 2",
                                         "KEVO_V2_ConnectDevice mgr=1 conn=2 connstr=host:80 verify= win=0 p2ptype=2 "
                                         "ext_verify="));
  EXPECT_THAT(log.Text(),
              HasSubstr("P2Ptype == linkvisual identity_id:i iot_id:o product_key:p device_name:n \n"));
  Clear();
  Run("connect", Dict({{"p2pType", Num(2)}, {"connstr", Str("abc123")}}));
  EXPECT_EQ(DeviceCalls().front(), "KEVO_V2_regLvDevice connstr=abc123 identity_id= iot_id= product_key= device_name=");
  Clear();
  Run("connect", Dict({{"p2pType", Num(1)}, {"ext_verify", Str("ev")}}));  // other types read nothing more
  EXPECT_THAT(DeviceCalls(), ::testing::Contains(HasSubstr("p2ptype=1 ext_verify=")));
}

TEST_F(DeviceCommandsTest, ConnectVideoOpensInTheSelectedWindow) {
  EXPECT_TRUE(Run("connectvideo", Dict({{"p2pType", Num(4)}, {"video_url", Str("rtsp://v")}, {"connstr", Str("d")},
                                        {"ctx", Num(11)}, {"winindex", Num(64)}, {"channel", Num(1)},
                                        {"streamid", Num(300)}})));
  EXPECT_THAT(DeviceCalls(), ElementsAre("KEVO_V2_CreateConnector mgr=1 -> 1",
                                         "KEVO_V2_ConnectDevice mgr=1 conn=1 connstr=d verify= win=2 p2ptype=4 "
                                         "ext_verify=",
                                         "KEVO_V2_OpenVideo mgr=1 channel=1 stream=300 win=2 conn=1 url=rtsp://v"));
  EXPECT_THAT(video_.calls(), ElementsAre("ShowLoading 2"));
  EXPECT_EQ(client_->GetUsrData(1), 2);
  kevo_sim::Advance(20 + 40);
  EXPECT_THAT(sink_.Texts(),
              ElementsAre(R"({"cmd":"OnBeforeConnect", "conn":1, "winIndex":2, "usrdata":11})",
                          R"({"cmd":"OnConnected","error":0,"handle":1,"conn":1, "usrdata":2})",
                          R"({"cmd":"OnFirstFrame", "handle":1, "wallmode":0, "conn":1, "usrdata":2, "videowidth":176, "videoheight":144})"));
  EXPECT_EQ(video_.pictures[2].load(), 1);
}

TEST_F(DeviceCommandsTest, ConnectFamilyStopsWhenTheLibraryGivesNoConnector) {
  const char* commands[] = {"connect", "connectvideo", "connectandsearchrecord", "connectandplayback"};
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    TearDown();
    SetUp();
    kevo_sim::FailNextCreateConnector();
    EXPECT_TRUE(Run(command, Dict({{"connstr", Str("d")}, {"ctx", Num(5)}, {"winindex", Num(1)}})));
    EXPECT_THAT(DeviceCalls(), ElementsAre("KEVO_V2_CreateConnector mgr=1 -> 0"));
    EXPECT_THAT(sink_.Texts(), ElementsAre(R"({"cmd":"OnDisconnected","error":-1,"handle":0,"conn":0, "usrdata":5})"));
    EXPECT_THAT(video_.calls(), IsEmpty());
    EXPECT_EQ(client_->RecordCount(), 0u);
  }
}

TEST_F(DeviceCommandsTest, ConnectVideoEarlyEnds) {
  video_.selected = 70;  // the selected window is never outside 0..63; shows the range check
  EXPECT_TRUE(Run("connectvideo", Dict({{"winindex", Num(64)}})));
  EXPECT_EQ(environment_->standard_output, "command == connectvideo index:70 error \n");
  video_.selected = -1;
  EXPECT_TRUE(Run("connectvideo", Dict({{"winindex", Num(64)}})));
  EXPECT_THAT(sink_.Texts(), ElementsAre(R"({"cmd":"OnError", "err_code":"1", "err_msg":"Invalid win index"})"));
  EXPECT_THAT(DeviceCalls(), IsEmpty());
}

TEST_F(DeviceCommandsTest, ConnectAndSearchRecordUsesNumberKeysAndCtxAsWindow) {
  EXPECT_TRUE(Run("connectandsearchrecord", Dict({{"ctx", Num(12)}, {"connstr", Str("d")}, {"channel", Num(200)},
                                                  {"starttime", Num(4000000000.0)}, {"endtime", Num(3600)}})));
  EXPECT_THAT(DeviceCalls(), ElementsAre("KEVO_V2_CreateConnector mgr=1 -> 1",
                                         "KEVO_V2_ConnectDevice mgr=1 conn=1 connstr=d verify= win=12 p2ptype=0 "
                                         "ext_verify=",
                                         // -2147483648 as the library's 32-bit word
                                         "KEVO_V2_SearchRecrod mgr=1 starttime=2147483648 endtime=3600 channel=-56 "
                                         "conn=1"));
  EXPECT_THAT(sink_.Texts(), ElementsAre(R"({"cmd":"OnBeforeConnect", "conn":1, "winIndex":12, "usrdata":12})"));
}

TEST_F(DeviceCommandsTest, ConnectAndPlaybackAlwaysConnects) {
  video_.selected = 4;
  EXPECT_TRUE(Run("connectandplayback", Dict({{"connstr", Str("d")}, {"ctx", Num(8)}, {"starttime", Num(10)},
                                              {"endtime", Num(20)}, {"channel", Num(1)}})));
  EXPECT_THAT(DeviceCalls(), ElementsAre("KEVO_V2_CreateConnector mgr=1 -> 1",
                                         "KEVO_V2_ConnectDevice mgr=1 conn=1 connstr=d verify= win=4 p2ptype=0 "
                                         "ext_verify=(null)",
                                         "KEVO_V2_StartPlayback mgr=1 starttime=10 endtime=20 channel=1 win=4 conn=1 "
                                         "url=(null)"));
  EXPECT_THAT(video_.calls(), IsEmpty());
  EXPECT_EQ(client_->GetUsrData(1), 8);

  Clear();
  video_.selected = 200;  // as a signed byte: -56
  CapturedStderr log;
  EXPECT_FALSE(Run("connectandplayback", Dict({{"connstr", Str("d")}})));
  EXPECT_THAT(DeviceCalls(), ElementsAre("KEVO_V2_CreateConnector mgr=1 -> 2",
                                         "KEVO_V2_ConnectDevice mgr=1 conn=2 connstr=d verify= win=-56 p2ptype=0 "
                                         "ext_verify=(null)"));
  EXPECT_THAT(log.Text(), HasSubstr("command == connectandplayback index:-56 error \n"));
}

TEST_F(DeviceCommandsTest, AudioGateThroughTheCommands) {
  ConnectOne();
  ASSERT_EQ(ConnectWith(8, 6), 2u);
  Run("openaudio", Dict({{"conn", Num(1)}}));
  EXPECT_EQ(client_->CheckAudioConn(1), 0);
  video_.selected = 6;
  Run("openaudio", PageValue::NewDictionary());  // the selected window's connection
  EXPECT_EQ(client_->AudioConn(), 2u);
  EXPECT_EQ(client_->CheckAudioConn(1), -1);
  EXPECT_EQ(client_->GetModuleAllowAudio(1), 1);
  video_.selected = 9;
  EXPECT_FALSE(Run("closeaudio", PageValue::NewDictionary()));
  EXPECT_EQ(client_->AudioConn(), 2u);  // unchanged
  EXPECT_EQ(client_->GetModuleAllowAudio(2), 1);
  EXPECT_TRUE(Run("closeaudio", Dict({{"conn", Num(2)}})));
  EXPECT_EQ(client_->AudioConn(), 0u);
  EXPECT_EQ(client_->CheckAudioConn(2), -1);
}

TEST_F(DeviceCommandsTest, LogLinesOfTheCommands) {
  ConnectOne();
  CapturedStderr log;
  Run("SpeakCall", Dict({{"conn", Num(255)}, {"channel", Num(2)}}));
  Run("closevideo", Dict({{"conn", Num(1)}}));
  Run("changestreammode", Dict({{"conn", Num(1)}, {"streamid", Num(1)}, {"winindex", Num(3)}}));
  Run("startplayback", Dict({{"conn", Num(1)}, {"starttime", Num(4000000000.0)}, {"winIndex", Num(3)}}));
  Run("capturepicture", Dict({{"filename", Str("pic.bmp")}}));
  Run("senddata", Dict({{"conn", Num(1)}, {"data", Str("abc")}}));
  Run("startdownloadplayback", Dict({{"conn", Num(1)}, {"channel", Num(2)}}));
  Run("stopdownloadplayback", Dict({{"conn", Num(1)}, {"channel", Num(2)}}));
  const std::string text = log.Text();
  for (const char* line : {"## SpeakCall:handle:ff ch:2 \n", "closevideo.conn=1 inddx:7...\n",
                           "## ChangeStreamMode,conn:1 channel:0, old:0, new:1 index:3 \n",
                           "## ChangeStreamMode,end channel:0, old:0, new:1 index:3 \n",
                           "startplayback, channel:0, starttime:-294967296, endTime:0 ,conn:1 video_url;\n",
                           "StartPlayBack, index:3 ..channel=0\n", "## capturepicture filename:pic.bmp,len:7\n",
                           "## senddata, data:abc \n", "PPAPI:KEVO_V2_StartDownloadPlayback ..channel=2\n",
                           "PPAPI KEVO_V2_StopDownloadPlayback ..channel=2\n"}) {
    EXPECT_THAT(text, HasSubstr(line));
  }
}

TEST_F(DeviceCommandsTest, EveryDeviceCommandHasABody) {
  for (const CommandEntry& entry : kCommandTable) {
    if (entry.kind == CommandKind::kDevice) {
      EXPECT_TRUE(dispatcher_->HasBody(entry.name)) << entry.name;
    }
  }
}

}  // namespace
}  // namespace cv::test
