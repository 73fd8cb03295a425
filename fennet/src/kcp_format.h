// The KCP segment on the wire: a 24-byte header, every field little-endian, then the
// payload. Encoded and decoded with shifts, never by casting a packed struct.
#pragma once

#include <cstdint>

#include "fennet/src/coding.h"

namespace kcp_format {

constexpr int kHeaderSize = 24;
constexpr int kConvOffset = 0;
constexpr int kCmdOffset = 4;
constexpr int kFrgOffset = 5;
constexpr int kWndOffset = 6;
constexpr int kTsOffset = 8;
constexpr int kSnOffset = 12;
constexpr int kUnaOffset = 16;
constexpr int kLenOffset = 20;

enum : uint8_t { kCmdPush = 81, kCmdAck = 82, kCmdWindowAsk = 83, kCmdWindowTell = 84 };

struct Header {
  uint32_t conv;
  uint8_t cmd;
  uint8_t frg;
  uint16_t wnd;
  uint32_t ts;
  uint32_t sn;
  uint32_t una;
  uint32_t len;
};

// Writes the header at p (24 bytes) and returns the byte after it.
inline char* EncodeHeader(char* p, const Header& h) {
  coding::Put32LE(p + kConvOffset, h.conv);
  p[kCmdOffset] = static_cast<char>(h.cmd);
  p[kFrgOffset] = static_cast<char>(h.frg);
  coding::Put16LE(p + kWndOffset, h.wnd);
  coding::Put32LE(p + kTsOffset, h.ts);
  coding::Put32LE(p + kSnOffset, h.sn);
  coding::Put32LE(p + kUnaOffset, h.una);
  coding::Put32LE(p + kLenOffset, h.len);
  return p + kHeaderSize;
}

// p must hold 24 bytes.
inline Header DecodeHeader(const char* p) {
  Header h{};
  h.conv = coding::Get32LE(p + kConvOffset);
  h.cmd = static_cast<uint8_t>(p[kCmdOffset]);
  h.frg = static_cast<uint8_t>(p[kFrgOffset]);
  h.wnd = coding::Get16LE(p + kWndOffset);
  h.ts = coding::Get32LE(p + kTsOffset);
  h.sn = coding::Get32LE(p + kSnOffset);
  h.una = coding::Get32LE(p + kUnaOffset);
  h.len = coding::Get32LE(p + kLenOffset);
  return h;
}

}  // namespace kcp_format
