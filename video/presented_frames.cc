/*
 * Passes frames between two threads by swapping three buffers. Publish swaps the written frame
 * with the ready one, and Latest swaps the ready one with the shown one if it is new. Unfetched
 * frames are overwritten, so a slow viewer skips.
 */
#include "video/presented_frames.h"

#include <utility>

namespace cv::video {

PresentedFrames::PresentedFrames(std::function<void()> on_publish) : on_publish_(std::move(on_publish)) {}

std::uint8_t* PresentedFrames::BeginFrame(std::int32_t width, std::int32_t height, std::int32_t* stride) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return nullptr;
  writing_.width = width;
  writing_.height = height;
  writing_.stride = width * 4;
  writing_.pixels.resize(static_cast<std::size_t>(writing_.stride) * static_cast<std::size_t>(height));
  *stride = writing_.stride;
  return writing_.pixels.data();
}

void PresentedFrames::Publish(std::int32_t x, std::int32_t y) {
  writing_.x = x;
  writing_.y = y;
  {
    std::lock_guard hold(lock_);
    writing_.number = ++count_;
    std::swap(writing_, ready_);
    fresh_ = true;
  }
  // Called after the lock is released, so the callback may itself call Count without deadlocking.
  if (on_publish_) on_publish_();
}

const PresentedFrames::Frame* PresentedFrames::Latest() {
  {
    std::lock_guard hold(lock_);
    if (fresh_) {
      std::swap(ready_, showing_);
      fresh_ = false;
    }
  }
  return showing_.width > 0 ? &showing_ : nullptr;
}

std::uint64_t PresentedFrames::Count() {
  std::lock_guard hold(lock_);
  return count_;
}

}  // namespace cv::video
