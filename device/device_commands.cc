#include "device/device_commands.h"

#include <cstdio>

#include "base/debug_log.h"
#include "bridge/command_keys.h"
#include "device/device_commands_internal.h"

namespace cv {

void RegisterDeviceCommands(CommandDispatcher& dispatcher, DeviceClient& client) {
  device_commands::RegisterTalkCommands(dispatcher, client);
  device_commands::RegisterConnectCommands(dispatcher, client);
  device_commands::RegisterRecordCommands(dispatcher, client);
  device_commands::RegisterMediaCommands(dispatcher, client);
}

namespace device_commands {

P2PKeys ReadP2PKeyBlock(CommandCall& call) {
  P2PKeys keys;
  keys.type = ReadOptionalNumberKey(call.command(), "p2pType", 0);
  if (keys.type == 3 || keys.type == 4) {
    keys.ext_verify = ReadOptionalStringKey(call.command(), "ext_verify");
    keys.video_url = ReadOptionalStringKey(call.command(), "video_url");
  } else if (keys.type == 2) {
    const std::string identity_id = call.String("identity_id");
    const std::string iot_id = call.String("iot_id");
    const std::string product_key = call.String("product_key");
    const std::string device_name = call.String("device_name");
    DebugLog("P2Ptype == linkvisual identity_id:%s iot_id:%s product_key:%s device_name:%s \n", identity_id.c_str(),
             iot_id.c_str(), product_key.c_str(), device_name.c_str());
    std::string connstr = call.String("connstr");
    if (connstr.find(':') != std::string::npos) connstr.clear();
    KEVO_V2_regLvDevice(connstr, identity_id, iot_id, product_key, device_name);
  }
  return keys;
}


void Reply(DeviceClient& client, std::string_view cmd, bool success) {
  char text[512];
  std::snprintf(text, sizeof text, R"({"cmd":"%.*s","result":"%s"})", static_cast<int>(cmd.size()), cmd.data(),
                success ? "success" : "failed");
  client.page().SendToPage(text);
}

}  // namespace device_commands
}  // namespace cv
