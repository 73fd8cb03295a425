/*
 * Computes the SHA-1 digest of a buffer held wholly in memory. sha1_digest feeds full 64-byte
 * blocks to sha1_block straight from the caller's memory, then pads the remainder in a local
 * buffer and feeds that. The five-word state carries the result from block to block, so blocks
 * must go in message order.
 */
#include "fennet/src/sha1.h"

#include <cstring>

namespace {

// n must be 1 to 31, since shifting a 32-bit value by 32 is undefined.
uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

}  // namespace

void sha1_block(uint32_t state[5], const uint8_t block[64]) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) {
    w[i] = (static_cast<uint32_t>(block[4 * i]) << 24) | (static_cast<uint32_t>(block[4 * i + 1]) << 16) |
           (static_cast<uint32_t>(block[4 * i + 2]) << 8) | static_cast<uint32_t>(block[4 * i + 3]);
  }
  for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    uint32_t t = Rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = t;
  }
  // Adding to the old state instead of replacing it chains this block to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

void sha1_digest(uint8_t digest[kSha1DigestSize], const void* data, size_t len) {
  uint32_t state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  auto p = static_cast<const uint8_t*>(data);
  size_t full = len / 64;
  for (size_t i = 0; i < full; ++i) sha1_block(state, p + 64 * i);

  // The tail, 0x80, zeros and the bit length fill one block, or two when fewer than
  // nine bytes remain after the tail.
  uint8_t last[128] = {};
  size_t rest = len % 64;
  // With len 0 neither this copy nor the loop above touches data, so it may then be null.
  if (rest > 0) std::memcpy(last, p + 64 * full, rest);
  last[rest] = 0x80;
  // Nine is the 0x80 byte plus eight length bytes: a rest of 55 fits one block exactly, 56 needs
  // two.
  size_t blocks = rest + 9 <= 64 ? 1 : 2;
  uint64_t bits = static_cast<uint64_t>(len) * 8;
  // Written backwards from the end of the last block used, which puts the length in big-endian
  // order.
  for (int i = 0; i < 8; ++i) last[blocks * 64 - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  for (size_t i = 0; i < blocks; ++i) sha1_block(state, last + 64 * i);

  for (int i = 0; i < 5; ++i) {
    digest[4 * i] = static_cast<uint8_t>(state[i] >> 24);
    digest[4 * i + 1] = static_cast<uint8_t>(state[i] >> 16);
    digest[4 * i + 2] = static_cast<uint8_t>(state[i] >> 8);
    digest[4 * i + 3] = static_cast<uint8_t>(state[i]);
  }
}
