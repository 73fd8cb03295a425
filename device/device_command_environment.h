// The dispatcher's environment over the video side and the device client:
// the selected window from TLVideo, user numbers from the connection records.
// Dispatcher thread.
#pragma once

#include <cstdint>

#include "bridge/command_environment.h"
#include "device/device_client.h"
#include "device/device_video.h"

namespace cv {

class DeviceCommandEnvironment : public CommandEnvironment {
 public:
  // Both outlive the environment.
  DeviceCommandEnvironment(DeviceVideo& video, DeviceClient& client) : video_(video), client_(client) {}

  int SelectedWindow() override { return video_.GetSelectedWin(); }
  std::int32_t UserNumberOf(std::int32_t conn) override { return client_.GetUsrData(static_cast<std::uint32_t>(conn)); }

 private:
  DeviceVideo& video_;
  DeviceClient& client_;
};

}  // namespace cv
