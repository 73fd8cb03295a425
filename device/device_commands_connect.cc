// Connections and live video: "connect", "connectvideo", "openvideo",
// "disconnectvideo", "closevideo", "disconnect", "changestreammode" and
// "disconnectall".
#include <string>

#include "base/debug_log.h"
#include "bridge/command_keys.h"
#include "bridge/window_rules.h"
#include "device/device_commands_internal.h"

namespace cv::device_commands {

void RegisterConnectCommands(CommandDispatcher& dispatcher, DeviceClient& client) {
  DeviceVideo& video = *client.GetVideo();

  dispatcher.Register("connect", [&client](CommandCall& call) {
    const P2PKeys p2p = ReadP2PKeyBlock(call);
    const int window = call.WindowW2(call.Number("winindex"));
    DebugLog("connect winindex:%d P2Ptype:%d \n", window, p2p.type);
    client.Connect(call.command(), window, p2p.type, p2p.ext_verify.c_str());
    return true;
  });

  dispatcher.Register("connectvideo", [&client, &video](CommandCall& call) {
    const P2PKeys p2p = ReadP2PKeyBlock(call);
    const int window = call.WindowW2(call.Number("winindex"));
    if (window < 0) {
      client.page().SendError("Invalid win index", 1);
      return true;
    }
    if (!call.RangeCheck(window)) return true;
    const std::uint32_t conn = client.Connect(call.command(), window, p2p.type, p2p.ext_verify.c_str());
    if (conn == 0) return true;  // no connector; the page has its "OnDisconnected"
    const std::int32_t channel = call.Number("channel");
    const std::int32_t streamid = call.Number("streamid");
    video.ShowLoading(window);
    client.SetModuleWinIndex(conn, window);
    KEVO_V2_OpenVideo(video.ConnMgr(), channel, streamid, window, conn, p2p.video_url.c_str());
    return true;
  });

  dispatcher.Register("openvideo", [&client, &video](CommandCall& call) {
    const std::string video_url = ReadOptionalStringKey(call.command(), "video_url");
    call.WriteStandardOutput("ppapi  openvideo  openvideo  openvideo....\n");
    const std::int8_t channel = call.Byte("channel");
    const std::int8_t stream = call.Byte("stream");
    const int window = call.WindowW2(call.Number("winindex"));
    if (!call.RangeCheck(window)) return false;
    const std::int32_t conn = call.Number("conn");
    client.SetModuleWinIndex(static_cast<std::uint32_t>(conn), window);
    video.ShowLoading(window);
    KEVO_V2_OpenVideo(video.ConnMgr(), channel, stream, window, static_cast<KevoHandle>(conn), video_url.c_str());
    return true;
  });

  dispatcher.Register("disconnectvideo", [&video](CommandCall& call) {
    const std::int8_t channel = call.Byte("channel");
    const std::int8_t stream = call.Byte("stream");
    const std::int32_t conn = call.Number("conn");
    const int window = call.WindowW1(call.Number("winindex"));
    if (!call.RangeCheck(window)) return false;
    DebugLog("disconnectvideo idx:%d\n", window);
    video.CloseVideo(window);
    KEVO_V2_DisconnectVideo(video.ConnMgr(), channel, stream, window, static_cast<KevoHandle>(conn));
    return true;
  });

  dispatcher.Register("closevideo", [&client, &video](CommandCall& call) {
    const std::int8_t channel = call.Byte("channel");
    const std::int8_t stream = call.Byte("stream");
    const std::int32_t conn = call.Number("conn");
    const auto usrdata = client.FindUsrData(static_cast<std::uint32_t>(conn));
    const std::int32_t index = usrdata.value_or(0);
    DebugLog("closevideo.conn=%d inddx:%d...\n", conn, index);
    // Without a record there is no window of this connection to clear.
    if (usrdata) video.CloseVideo(index);
    KEVO_V2_CloseVideo(video.ConnMgr(), channel, stream, static_cast<KevoHandle>(conn));
    return true;
  });

  dispatcher.Register("disconnect", [&client, &video](CommandCall& call) {
    const std::int32_t conn = call.Number("conn");
    const auto usrdata = client.FindUsrData(static_cast<std::uint32_t>(conn));
    const int window = WindowRuleW3(usrdata.value_or(0));
    const std::int8_t channel = call.Byte("channel");
    const std::int8_t stream = call.Byte("stream");
    if (!call.RangeCheck(window)) return false;
    DebugLog("disconnect index:%d\n", window);
    if (usrdata) video.CloseVideo(window);
    KEVO_V2_DisconnectVideo(video.ConnMgr(), channel, stream, window, static_cast<KevoHandle>(conn));
    return true;
  });

  dispatcher.Register("changestreammode", [&client, &video](CommandCall& call) {
    const std::int32_t conn = call.Number("conn");
    if (!PassesConnRuleC1(conn)) return false;
    const std::int8_t channel = call.Byte("channel");
    const std::int8_t oldstreamid = call.Byte("oldstreamid");
    const std::int8_t streamid = call.Byte("streamid");
    int window = call.Number("winindex");
    if (window < 0) {
      const auto usrdata = client.FindUsrData(static_cast<std::uint32_t>(conn));
      if (!usrdata) {
        call.WriteStandardOutput(ErrorLine(call.name(), window));
        return false;
      }
      window = *usrdata;
    }
    if (!call.RangeCheck(window)) return false;
    DebugLog("## ChangeStreamMode,conn:%u channel:%d, old:%d, new:%d index:%d \n", static_cast<unsigned>(conn), channel,
             oldstreamid, streamid, window);
    KEVO_V2_ChangeStreamVideo(video.ConnMgr(), channel, oldstreamid, streamid, window, static_cast<KevoHandle>(conn));
    DebugLog("## ChangeStreamMode,end channel:%d, old:%d, new:%d index:%d \n", channel, oldstreamid, streamid, window);
    return true;
  });

  dispatcher.Register("disconnectall", [&video](CommandCall&) {
    KEVO_V2_DisconnectAll(video.ConnMgr());
    return true;
  });
}

}  // namespace cv::device_commands
