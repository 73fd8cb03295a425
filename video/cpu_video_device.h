// The first VideoDevice backend: surfaces in memory, YUV conversion and
// scaling on the CPU with libyuv (BT.601), a BGRX back buffer presented to the
// window's FrameSink. Same threading as the seam: one caller at a time.
#pragma once

#include <memory>

#include "video/video_device.h"

namespace cv::video {

std::unique_ptr<VideoDevice> MakeCpuVideoDevice();

}  // namespace cv::video
