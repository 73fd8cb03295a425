// Talk, audio broadcast, the P2P server address, the authorisation code and
// fast playback: each body runs to its end and gives true.
#include <string>

#include "base/debug_log.h"
#include "device/device_commands_internal.h"

namespace cv::device_commands {
namespace {

// SpeakCall 0, CancelCall 1, Speaking 2, SpeakPause 3; all but SpeakCall
// answer at once, SpeakCall's outcome comes from the library.
void RegisterSpeak(CommandDispatcher& dispatcher, DeviceClient& client, const char* name, int command,
                   const char* reply) {
  dispatcher.Register(name, [&client, name, command, reply](CommandCall& call) {
    const std::int32_t channel = call.Number("channel");
    const std::int32_t conn = call.Number("conn");
    DebugLog("## %s:handle:%x ch:%d \n", name, static_cast<unsigned>(conn), channel);
    SpeakCommand(client.GetVideo()->ConnMgr(), static_cast<KevoHandle>(conn), channel, command);
    if (reply != nullptr) Reply(client, reply, true);
    return true;
  });
}

}  // namespace

void RegisterTalkCommands(CommandDispatcher& dispatcher, DeviceClient& client) {
  RegisterSpeak(dispatcher, client, "SpeakCall", 0, nullptr);
  RegisterSpeak(dispatcher, client, "CancelCall", 1, "OnCancelCall");
  RegisterSpeak(dispatcher, client, "Speaking", 2, "OnSpeaking");
  RegisterSpeak(dispatcher, client, "SpeakPause", 3, "OnSpeakPause");

  dispatcher.Register("audio_radio", [&client](CommandCall& call) {
    const std::int32_t channel = call.Number("channel");
    const std::int32_t conn = call.Number("conn");
    const std::string file = call.String("file");
    const std::string protocol = call.String("protocol");
    const std::int32_t type = call.Number("type");
    const int is_real = file == "realtime" ? 1 : 0;
    Reply(client, "on_audio_radio", true);
    DebugLog("audio_radio filepath:%s type:%d protocol:%s isReal:%d\n", file.c_str(), type, protocol.c_str(),
             is_real);
    KEVO_V2_AudioRadio(static_cast<KevoHandle>(conn), channel, file, type, protocol, is_real);
    return true;
  });

  dispatcher.Register("Setp2pserverAddr", [&client](CommandCall& call) {
    const std::string addr = call.String("addr");
    Reply(client, "onSetp2pserverAddr", KEVO_V2_SetP2PServer(addr.c_str()) == 0);
    return true;
  });

  dispatcher.Register("lv_auth_code", [&client](CommandCall& call) {
    const std::string code = call.String("auth_code");
    if (code.size() > 10) {
      KEVO_V2_UpdateAuthcode(code.c_str());
      Reply(client, "onlv_auth_code", true);
    } else {
      Reply(client, "onlv_auth_code", false);
    }
    return true;
  });

  dispatcher.Register("fastPlayBack", [&client](CommandCall& call) {
    const std::int32_t conn = call.Number("conn");
    const std::int8_t channel = call.Byte("channel");
    const std::int8_t fast = call.Byte("fast");
    KEVO_V2_DoFastPlayback(client.GetVideo()->ConnMgr(), channel, static_cast<KevoHandle>(conn), fast);
    Reply(client, "onfastPlayBack", true);
    return true;
  });
}

}  // namespace cv::device_commands
