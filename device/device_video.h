// What the device commands and the frame callback ask of the video side
// (TLVideo): the connector manager, the selected window, and the loading,
// clear and draw operations of the 64 video windows. Implemented by the video
// side; tests use a fake that records its calls.
#pragma once

#include <cstdint>

#include "sdk/include/kevo_v2.h"

namespace cv {

class DeviceVideo {
 public:
  virtual ~DeviceVideo() = default;

  // The connector manager passed first to the device calls; 0 when the
  // device library refused it. Any thread.
  virtual KevoHandle ConnMgr() const = 0;

  // The selected window, 0..63. Any thread.
  virtual int GetSelectedWin() const = 0;

  // Dispatcher thread. Windows outside 0..63 are ignored.
  virtual void ShowLoading(int window_index) = 0;
  virtual void CloseVideo(int window_index) = 0;

  // Device-library frame threads: draws an I420 picture of width x height in
  // the window; 1 for a window outside 0..63. Must neither block nor allocate;
  // `picture` lives only during the call.
  virtual int DisplayVideo(const std::uint8_t* picture, int width, int height, int flag, int window_index) = 0;
};

}  // namespace cv
