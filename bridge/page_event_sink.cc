#include "bridge/page_event_sink.h"

#include "base/json_escape.h"

namespace cv {

std::string BuildErrorEvent(std::string_view text, std::uint32_t code) {
  constexpr std::size_t kMaxLength = 254;  // a 255-byte buffer and its zero
  std::string event = "{\"cmd\":\"OnError\", \"err_code\":\"" + std::to_string(code) + "\", \"err_msg\":\"";
  constexpr std::string_view kEnd = "\"}";
  AppendJsonEscapedWithin(event, text, kMaxLength - kEnd.size());
  event += kEnd;
  return event;
}

}  // namespace cv
