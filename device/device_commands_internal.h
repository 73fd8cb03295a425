// Shared by the device command bodies. Dispatcher thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/command_call.h"
#include "bridge/command_dispatcher.h"
#include "device/device_client.h"

namespace cv::device_commands {

// What the P2P key block of the connect commands yields.
struct P2PKeys {
  std::int32_t type = 0;
  std::string ext_verify;
  std::string video_url;
};

// Reads "p2pType" and the keys of its type; for type 2 it registers the
// device with the library first.
P2PKeys ReadP2PKeyBlock(CommandCall& call);

// The replies the bodies format themselves (512-byte buffer).
void Reply(DeviceClient& client, std::string_view cmd, bool success);

void RegisterTalkCommands(CommandDispatcher& dispatcher, DeviceClient& client);
void RegisterConnectCommands(CommandDispatcher& dispatcher, DeviceClient& client);
void RegisterRecordCommands(CommandDispatcher& dispatcher, DeviceClient& client);
void RegisterMediaCommands(CommandDispatcher& dispatcher, DeviceClient& client);

}  // namespace cv::device_commands
