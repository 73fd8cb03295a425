#include "base/base64.h"

#include <array>
#include <cstdint>

namespace {

constexpr std::int8_t kNotAlphabet = -1;
constexpr std::int8_t kSpace = -2;  // blank, tab, CR, LF: marked, but skipped like the rest

constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = kNotAlphabet;
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  for (unsigned char c : {' ', '\t', '\r', '\n'}) table[c] = kSpace;
  return table;
}

constexpr auto kDecodeTable = MakeDecodeTable();

}  // namespace

CBase64::CBase64() : alphabet_("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") {}

std::string CBase64::Encode(const void* bytes, int length) const {
  if (bytes == nullptr || length <= 0) return {};
  const auto* in = static_cast<const unsigned char*>(bytes);
  const auto n = static_cast<std::size_t>(length);
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out += alphabet_[(v >> 18) & 63];
    out += alphabet_[(v >> 12) & 63];
    out += alphabet_[(v >> 6) & 63];
    out += alphabet_[v & 63];
  }
  if (n - i == 1) {
    const std::uint32_t v = in[i] << 16;
    out += alphabet_[(v >> 18) & 63];
    out += alphabet_[(v >> 12) & 63];
    out += "==";
  } else if (n - i == 2) {
    const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8);
    out += alphabet_[(v >> 18) & 63];
    out += alphabet_[(v >> 12) & 63];
    out += alphabet_[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string CBase64::Decode(const char* text, int length) const {
  std::string out;
  if (text == nullptr) return out;
  unsigned count = 0;
  unsigned char acc = 0;
  for (int i = 0; text[i] != '\0' && i < length; ++i) {
    const auto ch = static_cast<unsigned char>(text[i]);
    if (ch == '=') {
      // The look-ahead may see past `length`, but never past the zero byte.
      if (text[i + 1] != '=' && count % 4 == 1) return {};
      continue;
    }
    const std::int8_t v = kDecodeTable[ch];
    if (v < 0) continue;
    const auto value = static_cast<unsigned char>(v);
    switch (count % 4) {
      case 0:
        acc = static_cast<unsigned char>(value << 2);
        break;
      case 1:
        out += static_cast<char>(acc | (value >> 4));
        acc = static_cast<unsigned char>((value & 15) << 4);
        break;
      case 2:
        out += static_cast<char>(acc | (value >> 2));
        acc = static_cast<unsigned char>((value & 3) << 6);
        break;
      case 3:
        out += static_cast<char>(acc | value);
        break;
    }
    ++count;
  }
  return out;
}
