// Snapshots, local recording, serial data, PTZ and the audio gate.
#include <string>

#include "base/debug_log.h"
#include "base/path_components.h"
#include "bridge/window_rules.h"
#include "device/device_commands_internal.h"

namespace cv::device_commands {
namespace {

// "openaudio"/"closeaudio": the command's conn, else the selected window's;
// 0 when neither gives one.
std::uint32_t AudioConn(CommandCall& call, DeviceClient& client) {
  std::int32_t conn = call.Number("conn");
  if (conn < 1) conn = static_cast<std::int32_t>(client.GetSelectedWindowConn());
  return conn < 1 ? 0 : static_cast<std::uint32_t>(conn);
}

}  // namespace

void RegisterMediaCommands(CommandDispatcher& dispatcher, DeviceClient& client) {
  DeviceVideo& video = *client.GetVideo();

  dispatcher.Register("capturepicture", [&video](CommandCall& call) {
    const std::int32_t conn = call.Number("conn");
    const std::string filename = call.String("filename");
    DebugLog("## capturepicture filename:%s,len:%d\n", filename.c_str(), static_cast<int>(filename.size()));
    if (!PassesConnRuleC1(conn)) return false;
    if (HasDotDotComponent(filename)) {
      call.WriteStandardOutput(ErrorLine(call.name(), -1));
      return false;
    }
    KEVO_V2_CapturePicture(video.ConnMgr(), static_cast<KevoHandle>(conn), filename.c_str());
    return true;
  });

  dispatcher.Register("startrecord", [&video](CommandCall& call) {
    const std::int32_t conn = call.Number("conn");
    const std::string filename = call.String("filename");
    if (conn == 0) return false;
    DebugLog("## startrecord conn:%d filename:%s \n", conn, filename.c_str());
    if (HasDotDotComponent(filename)) {
      call.WriteStandardOutput(ErrorLine(call.name(), -1));
      return false;
    }
    KEVO_V2_StartRecord(video.ConnMgr(), static_cast<KevoHandle>(conn), filename.c_str());
    return true;
  });

  dispatcher.Register("stoprecord", [&video](CommandCall& call) {
    const std::int32_t conn = call.Number("conn");
    if (!PassesConnRuleC1(conn)) return false;
    KEVO_V2_StopRecord(video.ConnMgr(), static_cast<KevoHandle>(conn));
    return true;
  });

  dispatcher.Register("senddata", [&video](CommandCall& call) {
    const std::int32_t conn = call.Number("conn");
    const std::string data = call.String("data");
    const std::int32_t type = call.Number("type");
    if (!PassesConnRuleC1(conn)) return false;
    DebugLog("## senddata, data:%s \n", data.c_str());
    KEVO_V2_SendData(video.ConnMgr(), data.c_str(), static_cast<int>(data.size()), static_cast<KevoHandle>(conn), type);
    return true;
  });

  dispatcher.Register("ptzctrl", [&video](CommandCall& call) {
    const std::int32_t conn = call.Number("conn");
    const std::int32_t type = call.Number("type");
    const std::int32_t channel = call.Number("channel");
    const std::int32_t param1 = call.Number("param1");
    const std::int32_t param2 = call.Number("param2");
    KEVO_V2_PtzCtrl2(video.ConnMgr(), channel, type, param1, param2, static_cast<KevoHandle>(conn));
    return true;
  });

  dispatcher.Register("stopptz", [&video](CommandCall& call) {
    const std::int32_t conn = call.Number("conn");
    const std::int32_t channel = call.Number("channel");
    KEVO_V2_StopPtz(video.ConnMgr(), channel, static_cast<KevoHandle>(conn));
    return true;
  });

  dispatcher.Register("openaudio", [&client](CommandCall& call) {
    const std::uint32_t conn = AudioConn(call, client);
    if (conn == 0) return false;
    client.SetModuleAllowAudio(conn, 1);
    client.ExchangeAudioConn(conn);
    return true;
  });

  dispatcher.Register("closeaudio", [&client](CommandCall& call) {
    KEVO_V2_StopAudio();
    const std::uint32_t conn = AudioConn(call, client);
    if (conn == 0) return false;
    client.SetModuleAllowAudio(conn, 0);
    client.ExchangeAudioConn(0);
    return true;
  });
}

}  // namespace cv::device_commands
