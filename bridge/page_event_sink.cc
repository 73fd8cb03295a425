#include "bridge/page_event_sink.h"

#include "base/json_escape.h"
#include "base/utf8.h"

namespace cv {

std::string BuildErrorEvent(std::string_view text, std::uint32_t code) {
  constexpr std::size_t kMaxLength = 254;  // a 255-byte buffer and its zero
  std::string event = "{\"cmd\":\"OnError\", \"err_code\":\"" + std::to_string(code) + "\", \"err_msg\":\"";
  constexpr std::string_view kEnd = "\"}";
  std::string escaped;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    NextUtf8CodePoint(text, pos);
    escaped.clear();
    AppendJsonEscaped(escaped, text.substr(start, pos - start));
    if (event.size() + escaped.size() + kEnd.size() > kMaxLength) break;
    event += escaped;
  }
  event += kEnd;
  return event;
}

}  // namespace cv
