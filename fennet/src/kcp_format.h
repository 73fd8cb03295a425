// The KCP segment on the wire: a 24-byte header, every field little-endian, then the
// payload. Encoded and decoded with shifts, never by casting a packed struct.
#pragma once

#include <cstdint>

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

inline void Put16LE(char* p, uint16_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>(v >> 8);
}

inline void Put32LE(char* p, uint32_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>((v >> 8) & 0xFF);
  p[2] = static_cast<char>((v >> 16) & 0xFF);
  p[3] = static_cast<char>(v >> 24);
}

inline uint16_t Get16LE(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

inline uint32_t Get32LE(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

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
  Put32LE(p + kConvOffset, h.conv);
  p[kCmdOffset] = static_cast<char>(h.cmd);
  p[kFrgOffset] = static_cast<char>(h.frg);
  Put16LE(p + kWndOffset, h.wnd);
  Put32LE(p + kTsOffset, h.ts);
  Put32LE(p + kSnOffset, h.sn);
  Put32LE(p + kUnaOffset, h.una);
  Put32LE(p + kLenOffset, h.len);
  return p + kHeaderSize;
}

// p must hold 24 bytes.
inline Header DecodeHeader(const char* p) {
  Header h{};
  h.conv = Get32LE(p + kConvOffset);
  h.cmd = static_cast<uint8_t>(p[kCmdOffset]);
  h.frg = static_cast<uint8_t>(p[kFrgOffset]);
  h.wnd = Get16LE(p + kWndOffset);
  h.ts = Get32LE(p + kTsOffset);
  h.sn = Get32LE(p + kSnOffset);
  h.una = Get32LE(p + kUnaOffset);
  h.len = Get32LE(p + kLenOffset);
  return h;
}

}  // namespace kcp_format
