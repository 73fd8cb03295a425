// How a page command reads its arguments: number, byte, time and string keys,
// and optional keys that are read only when present. Every reader looks the
// key up by its exact, case-sensitive name and has no side effect.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/page_value.h"

namespace cv {

// The double truncated toward zero to a signed 32-bit integer; NaN, the
// infinities and anything whose truncation lies outside the 32-bit range give
// -2147483648.
std::int32_t NumberFromDouble(double d);

// The low 8 bits of a number as a signed 8-bit value (200 -> -56, 256 -> 0).
constexpr std::int8_t ByteFromNumber(std::int32_t n) {
  return static_cast<std::int8_t>(static_cast<std::uint8_t>(n & 0xFF));
}

// The double truncated toward zero to a 64-bit integer, of which the low 32
// bits are kept (-1 -> 4294967295, 4294967296 -> 0); NaN, the infinities and
// anything outside the 64-bit range give 0.
std::uint32_t TimeFromDouble(double d);

// A number key: a missing key or a value that is not a number reads 0.
std::int32_t ReadNumberKey(const PageValue& command, std::string_view key);
// A byte key: the number key's low 8 bits, signed.
std::int8_t ReadByteKey(const PageValue& command, std::string_view key);
// A time key: 0 when missing or not a number.
std::uint32_t ReadTimeKey(const PageValue& command, std::string_view key);
// A string key: empty when missing or not text.
std::string ReadStringKey(const PageValue& command, std::string_view key);

// Optional keys: the key is read by its kind only when the command holds it
// (even when the value there is of another kind); otherwise `fallback` stays.
bool HasKey(const PageValue& command, std::string_view key);
std::int32_t ReadOptionalNumberKey(const PageValue& command, std::string_view key, std::int32_t fallback = 0);
std::int8_t ReadOptionalByteKey(const PageValue& command, std::string_view key, std::int8_t fallback = 0);
std::uint32_t ReadOptionalTimeKey(const PageValue& command, std::string_view key, std::uint32_t fallback = 0);
std::string ReadOptionalStringKey(const PageValue& command, std::string_view key, std::string fallback = {});

}  // namespace cv
