// KCP segments and control-message payloads written by hand, for tests that play a peer.
#pragma once

#include <cstdint>
#include <string>

#include "fennet/src/control_format.h"
#include "fennet/src/kcp_format.h"

namespace kcp_test {

// One KCP segment.
inline std::string KcpSegment(uint32_t conv, uint8_t cmd, uint32_t sn, uint32_t una,
                              const std::string& payload, uint8_t frg = 0, uint32_t ts = 0) {
  std::string d(kcp_format::kHeaderSize, '\0');
  kcp_format::Header h{};
  h.conv = conv;
  h.cmd = cmd;
  h.frg = frg;
  h.wnd = 128;
  h.ts = ts;
  h.sn = sn;
  h.una = una;
  h.len = static_cast<uint32_t>(payload.size());
  kcp_format::EncodeHeader(d.data(), h);
  return d + payload;
}

inline std::string TokenBytes(const control_format::Token& t) {
  return std::string(reinterpret_cast<const char*>(t.bytes), control_format::kTokenSize);
}

}  // namespace kcp_test
