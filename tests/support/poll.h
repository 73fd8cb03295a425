// Waiting for a condition that other threads or processes make true, without
// a main loop (PumpUntil in main_loop.h runs one). Tests wait with these,
// never with fixed sleeps.
#pragma once

#include <chrono>
#include <functional>

namespace cv::test {

// Looks at `done` every few milliseconds; true once it holds, false when the
// deadline passed first.
bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(60));

}  // namespace cv::test
