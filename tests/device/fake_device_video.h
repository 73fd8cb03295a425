// A DeviceVideo for tests: a settable connector manager and selected window,
// the window operations as a call list, and pictures counted per window.
// Any thread.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "device/device_video.h"

namespace cv {

class FakeDeviceVideo : public DeviceVideo {
 public:
  KevoHandle ConnMgr() const override { return mgr.load(); }
  int GetSelectedWin() const override { return selected.load(); }
  void ShowLoading(int window_index) override { Record("ShowLoading " + std::to_string(window_index)); }
  void CloseVideo(int window_index) override { Record("CloseVideo " + std::to_string(window_index)); }
  int DisplayVideo(const std::uint8_t* picture, int width, int height, int flag, int window_index) override {
    if (window_index < 0 || window_index >= kKevoWindowCount) return 1;
    pictures[window_index].fetch_add(1, std::memory_order_relaxed);
    last_width.store(width);
    last_height.store(height);
    last_flag.store(flag);
    last_first_byte.store(picture[0]);
    return 0;
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

  std::atomic<KevoHandle> mgr{0};
  std::atomic<int> selected{0};
  std::array<std::atomic<int>, kKevoWindowCount> pictures{};
  std::atomic<int> last_width{0};
  std::atomic<int> last_height{0};
  std::atomic<int> last_flag{0};
  std::atomic<int> last_first_byte{0};

 private:
  void Record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace cv
