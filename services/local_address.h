// The host's own IPv4 address. Any thread.
#pragma once

#include <string>

namespace cv {

// The address of the first interface that is up, is no loopback and has an
// IPv4 address, as dotted text; empty when there is none.
std::string GetLocalIp();

}  // namespace cv
