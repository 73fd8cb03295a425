// A fake device for discovery tests, run inside a peer namespace: it answers
// every request on 8002, 18002 and 9013 from two addresses and reports each
// request it saw. Child process only.
#pragma once

#include <string>

namespace cv::test {

inline constexpr const char* kSearcherIp = "10.77.0.1";
inline constexpr const char* kDeviceIpA = "10.77.0.2";
inline constexpr const char* kDeviceIpB = "10.77.0.3";
inline constexpr const char* kSearcherLink = "cvs0";
inline constexpr const char* kDeviceLink = "cvd0";

// Report lines: "READY" once it listens, then per request
// "REQ <destination> <port> <payload as hex> <time-to-live>"; "ERROR <what>"
// on a failure.
// Replies: "fake <A|B> port=<port> dst=<destination>", a zero byte, "tail".
// The first legacy request also gets, from A, 8192 bytes of 'X' (too long to
// be taken) and 8191 bytes of 'Y' (just short enough).
int RunFakeDevice(int report_fd, int control_fd);

std::string FakeReplyText(char device, int port, const std::string& destination);

}  // namespace cv::test
