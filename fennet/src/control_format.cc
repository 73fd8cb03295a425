/*
 * Reads a token from hexadecimal text, two digits to a byte, in either letter case.
 */
#include "fennet/src/control_format.h"

namespace control_format {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ParseToken(const char* hex, Token* out) {
  if (hex == nullptr || std::strlen(hex) != 2 * kTokenSize) return false;
  // Filled in locally, so a bad digit halfway leaves *out untouched.
  Token token{};
  for (int i = 0; i < kTokenSize; ++i) {
    int high = HexValue(hex[2 * i]);
    int low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // "4f" gives 4 << 4 | 15 = 0x4F.
    token.bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  *out = token;
  return true;
}

}  // namespace control_format
