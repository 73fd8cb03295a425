// The overlays drawn over every scene, by ascending id. Nothing in the
// program adds one yet. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace cv::video {

class Overlay {
 public:
  virtual ~Overlay() = default;
  virtual void Draw() = 0;
};

class OverlayStore {
 public:
  OverlayStore() = default;
  virtual ~OverlayStore();
  OverlayStore(const OverlayStore&) = delete;
  OverlayStore& operator=(const OverlayStore&) = delete;

  // Erases and destroys the overlay of `id`; an absent id changes nothing.
  void Remove(std::uint16_t id);
  void DrawAll();
  bool IsEmpty();
  // Erases and destroys every overlay.
  void Clear();

 private:
  std::mutex lock_;
  std::map<std::uint16_t, std::unique_ptr<Overlay>> overlays_;  // guarded by lock_
};

}  // namespace cv::video
