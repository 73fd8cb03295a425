/*
 * Decodes, encodes and repairs UTF-8 one code point at a time. The decoder turns the bytes at a
 * position into a code point and moves the position on, while the encoder does the reverse. The
 * repair function drives both: it scans with the decoder, copies well-formed stretches unchanged
 * and re-encodes the replacement character where decoding failed.
 */
#include "base/utf8.h"

namespace cv {

char32_t NextUtf8CodePoint(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int trail;
  char32_t c;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the first trail byte
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they fall to the last branch with
  // stray trail bytes and leads above 0xF4.
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2;
    c = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3;
    c = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    ++pos;
    return kReplacementChar;
  }
  std::size_t i = pos + 1;
  for (int k = 0; k < trail; ++k, ++i) {
    if (i >= text.size()) {
      pos = i;
      return kReplacementChar;
    }
    const unsigned char b = byte(i);
    const unsigned char min = k == 0 ? lo : 0x80;
    const unsigned char max = k == 0 ? hi : 0xBF;
    if (b < min || b > max) {
      pos = i;  // the bad byte starts the next character
      return kReplacementChar;
    }
    // E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    c = (c << 6) | (b & 0x3F);
  }
  pos = i;
  return c;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace cv

namespace cv {

std::string ToValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Copy whole runs of well-formed text; decode only where a sequence is ill-formed.
    std::size_t run = pos;
    while (run < text.size()) {
      if (static_cast<unsigned char>(text[run]) < 0x80) {
        ++run;
        continue;
      }
      std::size_t next = run;
      const char32_t c = NextUtf8CodePoint(text, next);
      // U+FFFD is also a legal character, so its three bytes are compared to tell a genuine one
      // from a decoding error.
      if (c == kReplacementChar && !(next - run == 3 && text.compare(run, 3, "\xef\xbf\xbd") == 0)) break;
      run = next;
    }
    out.append(text, pos, run - pos);
    if (run == text.size()) break;
    pos = run;
    // Decoding again from the same place moves pos past the bad bytes, at least one, so the outer
    // loop advances.
    AppendUtf8(out, NextUtf8CodePoint(text, pos));
  }
  return out;
}

}  // namespace cv
