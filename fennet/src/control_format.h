// The control messages of a connection and the shapes of the datagrams on the shared
// UDP socket. Control messages travel as ordinary messages and are told from data only
// by their length and leading bytes:
//   hello  (20 bytes): connect token, then the connection id as u32 little-endian;
//   accept (16 bytes): accept token;
//   close  (16 bytes): close token.
// The three tokens are settings, identical at both ends.
#pragma once

#include <cstdint>
#include <cstring>

#include "fennet/src/coding.h"
#include "fennet/src/kcp_format.h"

namespace control_format {

constexpr int kTokenSize = 16;
constexpr int kHelloSize = 20;
constexpr int kHelloIdOffset = 16;
constexpr int kAcceptSize = kTokenSize;
constexpr int kCloseSize = kTokenSize;

// Datagrams on the shared socket.
constexpr int kDatagramBufferSize = 1400;
// Shorter than a KCP header, or with an all-ones first word: a raw datagram.
constexpr int kRawBelow = kcp_format::kHeaderSize;
constexpr uint32_t kRawConv = 0xFFFFFFFFu;
// A hello datagram carries the connect token as the first payload bytes of its first
// segment; exactly one header and one hello is a peer opening the id again.
constexpr int kHelloTokenOffset = kcp_format::kHeaderSize;
constexpr int kHelloDatagramMin = kHelloTokenOffset + kTokenSize;
constexpr int kFreshHelloDatagramSize = kcp_format::kHeaderSize + kHelloSize;

struct Token {
  uint8_t bytes[kTokenSize];
};

inline bool operator==(const Token& a, const Token& b) {
  return std::memcmp(a.bytes, b.bytes, kTokenSize) == 0;
}

// The first 16 bytes of data are the token; data holds at least len bytes.
inline bool StartsWithToken(const char* data, int len, const Token& token) {
  return len >= kTokenSize && std::memcmp(data, token.bytes, kTokenSize) == 0;
}

// Exactly the 16-byte message of the token (accept, close).
inline bool IsTokenMessage(const char* data, int len, const Token& token) {
  return len == kTokenSize && StartsWithToken(data, len, token);
}

// Writes the 20-byte hello at out.
inline void PutHello(char* out, const Token& connect, uint32_t id) {
  std::memcpy(out, connect.bytes, kTokenSize);
  coding::Put32LE(out + kHelloIdOffset, id);
}

// A 20-byte message beginning with the connect token; its id goes to *id.
inline bool GetHello(const char* data, int len, const Token& connect, uint32_t* id) {
  if (len != kHelloSize || !StartsWithToken(data, len, connect)) return false;
  *id = coding::Get32LE(data + kHelloIdOffset);
  return true;
}

inline void PutToken(char* out, const Token& token) {
  std::memcpy(out, token.bytes, kTokenSize);
}

inline bool IsRawDatagram(const char* data, int len) {
  return len < kRawBelow || coding::Get32LE(data + kcp_format::kConvOffset) == kRawConv;
}

inline bool IsHelloDatagram(const char* data, int len, const Token& connect) {
  return len >= kHelloDatagramMin &&
         std::memcmp(data + kHelloTokenOffset, connect.bytes, kTokenSize) == 0;
}

// Reads a token written as 32 hexadecimal digits; false (and *out unchanged) otherwise.
bool ParseToken(const char* hex, Token* out);

}  // namespace control_format
