// Record search, playback and download.
#include <cstdio>
#include <string>

#include "base/debug_log.h"
#include "base/path_components.h"
#include "bridge/command_keys.h"
#include "bridge/window_rules.h"
#include "device/device_commands_internal.h"

namespace cv::device_commands {

void RegisterRecordCommands(CommandDispatcher& dispatcher, DeviceClient& client) {
  DeviceVideo& video = *client.GetVideo();

  dispatcher.Register("searchrecord", [&video](CommandCall& call) {
    const std::uint32_t starttime = call.Time("starttime");
    const std::uint32_t endtime = call.Time("endtime");
    const std::int8_t channel = call.Byte("channel");
    const std::int32_t conn = call.Number("conn");
    if (!PassesConnRuleC1(conn)) return false;
    char line[160];
    std::snprintf(line, sizeof line, "SearchRecord starttime:%u, endtime:%u, channel:%d, conn:%u\n", starttime, endtime,
                  channel, static_cast<unsigned>(conn));
    call.WriteStandardOutput(line);
    KEVO_V2_SearchRecrod(video.ConnMgr(), starttime, endtime, channel, static_cast<KevoHandle>(conn));
    return true;
  });

  dispatcher.Register("connectandsearchrecord", [&client, &video](CommandCall& call) {
    const std::int32_t ctx = call.Number("ctx");
    const P2PKeys p2p = ReadP2PKeyBlock(call);
    // The page's number stands in for the window as well.
    const std::uint32_t conn = client.Connect(call.command(), ctx, p2p.type, p2p.ext_verify.c_str());
    if (conn == 0) return true;
    const std::int8_t channel = call.Byte("channel");
    const std::int32_t starttime = call.Number("starttime");
    const std::int32_t endtime = call.Number("endtime");
    DebugLog("ConnetAndSearchRec, channel:%d, starttime:%d, endTime:%d ,conn:%d\n", channel, starttime, endtime,
             static_cast<std::int32_t>(conn));
    KEVO_V2_SearchRecrod(video.ConnMgr(), static_cast<std::uint32_t>(starttime), static_cast<std::uint32_t>(endtime),
                         channel, conn);
    return true;
  });

  dispatcher.Register("startplayback", [&client, &video](CommandCall& call) {
    const std::string video_url = ReadOptionalStringKey(call.command(), "video_url");
    const std::int32_t conn = call.Number("conn");
    const std::uint32_t starttime = call.Time("starttime");
    const std::uint32_t endtime = call.Time("endtime");
    const std::int8_t channel = call.Byte("channel");
    const std::int32_t win_index = call.Number("winIndex");
    DebugLog("startplayback, channel:%d, starttime:%d, endTime:%d ,conn:%d video_url;%s\n", channel,
             static_cast<std::int32_t>(starttime), static_cast<std::int32_t>(endtime), conn, video_url.c_str());
    if (!PassesConnRuleC1(conn)) return false;
    const int window = call.WindowW1(win_index);
    if (!call.RangeCheck(window)) return false;
    client.SetModuleWinIndex(static_cast<std::uint32_t>(conn), window);
    DebugLog("StartPlayBack, index:%d ..channel=%d\n", window, channel);
    video.ShowLoading(window);
    KEVO_V2_StartPlayback(video.ConnMgr(), starttime, endtime, channel, window, static_cast<KevoHandle>(conn),
                          video_url.c_str());
    return true;
  });

  dispatcher.Register("connectandplayback", [&client, &video](CommandCall& call) {
    const int window = ByteFromNumber(call.SelectedWindow());
    const std::uint32_t conn = client.Connect(call.command(), window, 0, nullptr);
    if (conn == 0) return true;
    const std::uint32_t starttime = call.Time("starttime");
    const std::uint32_t endtime = call.Time("endtime");
    const std::int8_t channel = call.Byte("channel");
    if (!InWindowRange(window)) {
      DebugLog("command == connectandplayback index:%d error \n", window);
      return false;
    }
    DebugLog("command == connectandplayback index:%d starttime:%u \n", window, starttime);
    KEVO_V2_StartPlayback(video.ConnMgr(), starttime, endtime, channel, window, conn, nullptr);
    return true;
  });

  dispatcher.Register("stopplayback", [&client, &video](CommandCall& call) {
    const std::int32_t conn = call.Number("conn");
    if (!PassesConnRuleC1(conn)) return false;
    const auto usrdata = client.FindUsrData(static_cast<std::uint32_t>(conn));
    const int window = WindowRuleW3(usrdata.value_or(0));
    const std::int8_t channel = call.Byte("channel");
    DebugLog("StopPlayBack, conn:%d, channel:%d, index:%d\n", conn, channel, window);
    if (!call.RangeCheck(window)) return false;
    if (usrdata) video.CloseVideo(window);
    KEVO_V2_StopPlayback(video.ConnMgr(), channel, window, static_cast<KevoHandle>(conn));
    return true;
  });

  dispatcher.Register("pauseplayback", [&video](CommandCall& call) {
    const std::int32_t conn = call.Number("conn");
    if (!PassesConnRuleC1(conn)) return false;
    const std::int32_t window = call.Number("winIndex");
    const std::int8_t channel = call.Byte("channel");
    if (!call.RangeCheck(window)) return false;
    KEVO_V2_PausePlaybackEx(video.ConnMgr(), channel, window, static_cast<KevoHandle>(conn));
    return true;
  });

  dispatcher.Register("continueplayback", [&video](CommandCall& call) {
    const std::int32_t conn = call.Number("conn");
    if (!PassesConnRuleC1(conn)) return false;
    const std::int32_t window = call.Number("winIndex");
    (void)call.Byte("channel");
    if (!call.RangeCheck(window)) return false;
    KEVO_V2_ContinuePlaybackEx(video.ConnMgr(), static_cast<KevoHandle>(conn));
    return true;
  });

  dispatcher.Register("startdownloadplayback", [&video](CommandCall& call) {
    const std::string video_url = ReadOptionalStringKey(call.command(), "video_url");
    const std::string output_file = ReadOptionalStringKey(call.command(), "output_file");
    const std::int32_t conn = call.Number("conn");
    if (!PassesConnRuleC1(conn)) return false;
    const std::uint32_t starttime = call.Time("starttime");
    const std::uint32_t endtime = call.Time("endtime");
    const std::int8_t channel = call.Byte("channel");
    if (HasDotDotComponent(output_file)) {
      call.WriteStandardOutput(ErrorLine(call.name(), -1));
      return false;
    }
    DebugLog("PPAPI:KEVO_V2_StartDownloadPlayback ..channel=%d\n", channel);
    KEVO_V2_StartDownloadPlayback(video.ConnMgr(), channel, static_cast<KevoHandle>(conn), starttime, endtime,
                                  video_url.c_str(), output_file.c_str());
    return true;
  });

  dispatcher.Register("stopdownloadplayback", [&video](CommandCall& call) {
    const std::int32_t conn = call.Number("conn");
    const std::int8_t channel = call.Byte("channel");
    if (!PassesConnRuleC1(conn)) return false;
    DebugLog("PPAPI KEVO_V2_StopDownloadPlayback ..channel=%d\n", channel);
    KEVO_V2_StopDownloadPlayback(video.ConnMgr(), channel, static_cast<KevoHandle>(conn));
    return true;
  });

  dispatcher.Register("continuedownloadplayback", [&video](CommandCall& call) {
    const std::int32_t conn = call.Number("conn");
    const std::int8_t channel = call.Byte("channel");
    if (!PassesConnRuleC1(conn)) return false;
    KEVO_V2_ContinueDownloadPlayback(video.ConnMgr(), channel, static_cast<KevoHandle>(conn));
    return true;
  });

  dispatcher.Register("pausedownloadplayback", [&video](CommandCall& call) {
    const std::int32_t conn = call.Number("conn");
    const std::int8_t channel = call.Byte("channel");
    if (!PassesConnRuleC1(conn)) return false;
    KEVO_V2_PauseDownloadPlayback(video.ConnMgr(), channel, static_cast<KevoHandle>(conn));
    return true;
  });
}

}  // namespace cv::device_commands
