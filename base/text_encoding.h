// Conversions between UTF-8, wide text and the ANSI code page (the locale's
// narrow character set). Stateless; any thread. No conversion fails on one bad
// character: it is replaced ('?' in narrow text, U+FFFD in wide text).
#pragma once

#include <string>
#include <string_view>

// Wide text up to its first zero as UTF-8. A code unit that is no Unicode
// scalar value becomes U+FFFD.
std::string WideToUtf8(std::wstring_view text);

// UTF-8 up to its first zero byte as wide text; ill-formed sequences become
// U+FFFD.
std::wstring Utf8ToCString(std::string_view text);

// Wide text up to its first zero in the ANSI code page; empty when the code
// page cannot be used.
std::string WideToAnsi(std::wstring_view text);

// `length` bytes in the ANSI code page as wide text, ending at a zero byte and
// without a leading U+FEFF; empty for a length of 0 or less or an unusable
// code page.
std::wstring AnsiToWide(const char* bytes, int length);
inline std::wstring AnsiToWide(std::string_view bytes) {
  return AnsiToWide(bytes.data(), static_cast<int>(bytes.size()));
}

namespace cv {

// One narrow character set and the conversions through it. Immutable; any
// thread.
class AnsiCodePage {
 public:
  // The process's code page: the "AnsiCharset" setting when given, otherwise
  // the locale's character set. Resolved once.
  static const AnsiCodePage& Current();

  // charset: an iconv name. Plain ASCII counts as UTF-8, since the C locale
  // reports it while the text around it is UTF-8.
  explicit AnsiCodePage(std::string charset);

  const std::string& charset() const { return charset_; }
  bool is_utf8() const { return utf8_; }

  std::string FromWide(std::wstring_view text) const;
  std::wstring ToWide(std::string_view bytes) const;

 private:
  std::string charset_;
  bool utf8_;
};

class PortSettings;

// The "AnsiCharset" setting when given, otherwise LocaleCharset().
std::string ChooseAnsiCharset(const PortSettings& settings);

// The character-set name of the process's locale (LC_CTYPE from the
// environment), read without changing the process's own locale.
std::string LocaleCharset();

}  // namespace cv
