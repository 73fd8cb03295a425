// The pictures a backend presents to one window: written on the picture
// thread, shown on the GTK main thread, handed over without copying (three
// buffers: one being written, one ready, one being shown).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "video/video_device.h"

namespace cv::video {

class PresentedFrames final : public FrameSink {
 public:
  struct Frame {
    std::vector<std::uint8_t> pixels;  // BGRX
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;
    std::int32_t x = 0;  // place in the window's client area
    std::int32_t y = 0;
    std::uint64_t number = 0;  // 1 for the first frame published
  };

  static constexpr std::int32_t kMaxSide = 16384;

  // `on_publish` runs on the presenting thread after each new frame.
  explicit PresentedFrames(std::function<void()> on_publish = nullptr);

  // Presenting thread.
  std::uint8_t* BeginFrame(std::int32_t width, std::int32_t height, std::int32_t* stride) override;
  void Publish(std::int32_t x, std::int32_t y) override;

  // Showing thread: the newest frame, null before the first; valid until the
  // next call.
  const Frame* Latest();
  // Frames published so far. Any thread.
  std::uint64_t Count();

 private:
  const std::function<void()> on_publish_;
  Frame writing_;  // presenting thread only
  Frame showing_;  // showing thread only
  std::mutex lock_;
  Frame ready_;               // guarded by lock_
  bool fresh_ = false;        // guarded by lock_
  std::uint64_t count_ = 0;   // guarded by lock_
};

}  // namespace cv::video
