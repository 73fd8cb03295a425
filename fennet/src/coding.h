// Fixed-width little-endian encoding: the one place every wire format of the library
// writes and reads its integers. Explicit shifts, so neither byte order nor alignment of
// the host matters. No state, any thread.
#pragma once

#include <cstdint>

namespace coding {

// Works on any byte type (char, unsigned char, uint8_t).
template <typename Byte>
inline void Put16LE(Byte* p, uint16_t v) {
  p[0] = static_cast<Byte>(v & 0xFF);
  p[1] = static_cast<Byte>(v >> 8);
}

template <typename Byte>
inline void Put32LE(Byte* p, uint32_t v) {
  p[0] = static_cast<Byte>(v & 0xFF);
  p[1] = static_cast<Byte>((v >> 8) & 0xFF);
  p[2] = static_cast<Byte>((v >> 16) & 0xFF);
  p[3] = static_cast<Byte>(v >> 24);
}

template <typename Byte>
inline uint16_t Get16LE(const Byte* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

template <typename Byte>
inline uint32_t Get32LE(const Byte* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

}  // namespace coding
