// SHA-1 (FIPS 180-1), only for the websocket accept value. No state between calls.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kSha1DigestSize = 20;

// Processes one 64-byte block into the five-word state.
void sha1_block(uint32_t state[5], const uint8_t block[64]);
// The digest of len bytes, most significant byte of each word first.
void sha1_digest(uint8_t digest[kSha1DigestSize], const void* data, size_t len);
