/*
 * Extracts one query parameter from a raw request line and converts decimal text to clamped 32-bit
 * numbers. http_query_param narrows a view of the first line to the text between '?' and the next
 * space, then walks its '&' pairs. ParseConnId and ParseSigned32 share ParseMagnitude and differ
 * only in how they apply sign and limits.
 */
#include "fennet/src/http_query.h"

#include <cstring>
#include <string_view>

int http_query_param(const char* request, size_t len, const char* name, char* out, size_t cap) {
  std::string_view line(request, len);
  line = line.substr(0, line.find("\r\n"));
  size_t q = line.find('?');
  if (q == std::string_view::npos) return 1;
  size_t blank = line.find(' ', q);
  if (blank == std::string_view::npos) return 1;
  std::string_view query = line.substr(q + 1, blank - q - 1);
  std::string_view wanted(name);
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    // The separator goes with the pair, except behind the last pair, where none is left to remove.
    query.remove_prefix(pair.size() < query.size() ? pair.size() + 1 : pair.size());
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos || pair.substr(0, eq) != wanted) continue;
    std::string_view value = pair.substr(eq + 1);
    // The extra byte is for the terminator: a 7-character value needs cap 8. On failure out is
    // left untouched.
    if (value.size() + 1 > cap) return -1;
    std::memcpy(out, value.data(), value.size());
    out[value.size()] = '\0';
    return 0;
  }
  return 1;
}

namespace fennet {

namespace {

// Leading blanks, sign and the digits' magnitude, saturated above 2^32.
bool ParseMagnitude(const char* text, uint64_t* magnitude) {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    // Saturating after each digit keeps v * 10 + 9 far below the 64-bit limit however many digits
    // follow, while 2^32 still exceeds every limit the callers test.
    if (v > (uint64_t{1} << 32)) v = uint64_t{1} << 32;
  }
  *magnitude = v;
  return negative;
}

}  // namespace

uint32_t ParseConnId(const char* text) {
  uint64_t v;
  if (ParseMagnitude(text, &v)) {
    if (v > 0x80000000u) return 0x80000000u;
    return static_cast<uint32_t>(0u - static_cast<uint32_t>(v));
  }
  return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

int32_t ParseSigned32(const char* text) {
  uint64_t v;
  // A magnitude of 2^31 is answered directly because it does not fit int32_t before the negation.
  if (ParseMagnitude(text, &v)) return v >= 0x80000000u ? INT32_MIN : -static_cast<int32_t>(v);
  return v > 0x7FFFFFFFu ? INT32_MAX : static_cast<int32_t>(v);
}

}  // namespace fennet
