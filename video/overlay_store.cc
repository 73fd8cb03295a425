/*
 * Removes and draws overlays under one lock. Removed overlays are moved into a local declared
 * before the lock guard, so their destructors run after the lock is released.
 */
#include "video/overlay_store.h"

namespace cv::video {

OverlayStore::~OverlayStore() { Clear(); }

void OverlayStore::Remove(std::uint16_t id) {
  std::unique_ptr<Overlay> gone;
  {
    std::lock_guard hold(lock_);
    const auto it = overlays_.find(id);
    if (it == overlays_.end()) return;
    gone = std::move(it->second);
    overlays_.erase(it);
  }
}

void OverlayStore::DrawAll() {
  // IsEmpty takes the same non-recursive mutex, so it must finish before the lock below.
  if (IsEmpty()) return;
  std::lock_guard hold(lock_);
  for (auto& [id, overlay] : overlays_) overlay->Draw();
}

bool OverlayStore::IsEmpty() {
  std::lock_guard hold(lock_);
  return overlays_.empty();
}

void OverlayStore::Clear() {
  std::map<std::uint16_t, std::unique_ptr<Overlay>> gone;
  std::lock_guard hold(lock_);
  gone.swap(overlays_);
}

}  // namespace cv::video
