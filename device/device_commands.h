// The device commands of the page: talk and audio broadcast, the P2P server
// and authorisation code, connections and live video, record search,
// playback and download, snapshots, local recording, serial data, stream
// switching, PTZ and the audio gate. Their bodies run on the dispatcher thread.
#pragma once

#include "bridge/command_dispatcher.h"
#include "device/device_client.h"

namespace cv {

// Registers every device command's body with the dispatcher. `client`
// outlives the dispatcher.
void RegisterDeviceCommands(CommandDispatcher& dispatcher, DeviceClient& client);

}  // namespace cv
