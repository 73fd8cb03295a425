// Runs the default GLib main context until a condition holds. GUI tests wait
// with this, never with fixed sleeps. Main thread only.
#pragma once

#include <chrono>
#include <functional>

namespace cv::test {

// True when `done` became true before the deadline.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(20));

}  // namespace cv::test
