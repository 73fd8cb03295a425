#include "base/text_encoding.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <cerrno>

#include "base/port_settings.h"
#include "base/utf8.h"

namespace {

std::wstring_view UpToZero(std::wstring_view text) { return text.substr(0, text.find(L'\0')); }

void AppendWideAsUtf8(std::string& out, std::wstring_view text, char32_t replacement) {
  for (wchar_t w : UpToZero(text)) {
    const auto c = static_cast<char32_t>(w);
    if (cv::IsScalarValue(c)) {
      cv::AppendUtf8(out, c);
    } else if (replacement < 0x80) {
      out += static_cast<char>(replacement);
    } else {
      cv::AppendUtf8(out, replacement);
    }
  }
}

std::wstring Utf8ToWide(std::string_view text) {
  std::wstring out;
  for (std::size_t pos = 0; pos < text.size();) out += static_cast<wchar_t>(cv::NextUtf8CodePoint(text, pos));
  return out;
}

bool NamesUtf8(const std::string& charset) {
  for (const char* name : {"UTF-8", "UTF8", "ANSI_X3.4-1968", "ASCII", "US-ASCII"}) {
    if (strcasecmp(charset.c_str(), name) == 0) return true;
  }
  return false;
}

class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts in as far as it can; returns false on an unconvertible or
  // incomplete sequence, with in pointing at it.
  bool Convert(const char*& in, std::size_t& in_left, std::string& out) {
    char buffer[256];
    while (in_left > 0) {
      char* dst = buffer;
      std::size_t dst_left = sizeof buffer;
      char* src = const_cast<char*>(in);
      const std::size_t r = iconv(cd_, &src, &in_left, &dst, &dst_left);
      out.append(buffer, static_cast<std::size_t>(dst - buffer));
      in = src;
      if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // reset the shift state
        return false;
      }
    }
    return true;
  }

 private:
  iconv_t cd_;
};

}  // namespace

namespace cv {

std::string LocaleCharset() {
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return "UTF-8";
  std::string charset = nl_langinfo_l(CODESET, loc);
  freelocale(loc);
  return charset;
}

std::string ChooseAnsiCharset(const PortSettings& settings) {
  std::string charset = settings.String("AnsiCharset", "");
  return charset.empty() ? LocaleCharset() : charset;
}

const AnsiCodePage& AnsiCodePage::Current() {
  static const AnsiCodePage* current = new AnsiCodePage(ChooseAnsiCharset(PortSettings::Get()));
  return *current;
}

AnsiCodePage::AnsiCodePage(std::string charset)
    : charset_(std::move(charset)), utf8_(NamesUtf8(charset_)) {}

std::string AnsiCodePage::FromWide(std::wstring_view text) const {
  text = UpToZero(text);
  std::string out;
  if (utf8_) {
    AppendWideAsUtf8(out, text, U'?');
    return out;
  }
  Iconv cd(charset_.c_str(), "WCHAR_T");
  if (!cd.ok()) return {};
  const char* in = reinterpret_cast<const char*>(text.data());
  std::size_t left = text.size() * sizeof(wchar_t);
  while (!cd.Convert(in, left, out)) {
    out += '?';
    in += sizeof(wchar_t);
    left -= sizeof(wchar_t);
  }
  return out;
}

std::wstring AnsiCodePage::ToWide(std::string_view bytes) const {
  bytes = bytes.substr(0, bytes.find('\0'));
  std::wstring out;
  if (utf8_) {
    out = Utf8ToWide(bytes);
  } else {
    Iconv cd("WCHAR_T", charset_.c_str());
    if (!cd.ok()) return {};
    const char* in = bytes.data();
    std::size_t left = bytes.size();
    std::string wide_bytes;
    for (;;) {
      const bool done = cd.Convert(in, left, wide_bytes);
      if (!done) wide_bytes.append(reinterpret_cast<const char*>(&kReplacementChar), sizeof(wchar_t));
      static_assert(sizeof(char32_t) == sizeof(wchar_t));
      if (done) break;
      ++in;
      --left;
    }
    out.assign(reinterpret_cast<const wchar_t*>(wide_bytes.data()), wide_bytes.size() / sizeof(wchar_t));
  }
  if (!out.empty() && out.front() == 0xFEFF) out.erase(0, 1);
  return out;
}

}  // namespace cv

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  AppendWideAsUtf8(out, text, cv::kReplacementChar);
  return out;
}

std::wstring Utf8ToCString(std::string_view text) { return Utf8ToWide(text.substr(0, text.find('\0'))); }

std::string WideToAnsi(std::wstring_view text) { return cv::AnsiCodePage::Current().FromWide(text); }

std::wstring AnsiToWide(const char* bytes, int length) {
  if (bytes == nullptr || length <= 0) return {};
  return cv::AnsiCodePage::Current().ToWide(std::string_view(bytes, static_cast<std::size_t>(length)));
}
