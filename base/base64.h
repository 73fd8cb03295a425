// Base64 with the standard alphabet and '=' padding, no line breaks.
// Make one on the stack for each use; any thread.
#pragma once

#include <string>

class CBase64 {
 public:
  CBase64();

  // A length of 0 or less gives the empty text.
  std::string Encode(const void* bytes, int length) const;
  std::string Encode(const std::string& bytes) const {
    return Encode(bytes.data(), static_cast<int>(bytes.size()));
  }

  // Decodes at most `length` characters of the zero-terminated text, stopping
  // early at the zero byte.
  // Characters outside the alphabet are skipped; the one failure (empty
  // result) is a single '=' where a group holds just one character.
  std::string Decode(const char* text, int length) const;
  std::string Decode(const std::string& text) const {
    return Decode(text.c_str(), static_cast<int>(text.size()));
  }

 private:
  std::string alphabet_;
};
