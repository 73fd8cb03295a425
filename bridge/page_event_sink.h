// Where page events go: the browser client's event sender, or a fake in tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cv {

// {"cmd":"OnError", "err_code":"<code>", "err_msg":"<text>"} with the text
// escaped as JSON string content; a text too long for the 255-byte buffer is
// cut at a whole character, so the event stays at most 254 bytes of valid JSON.
std::string BuildErrorEvent(std::string_view text, std::uint32_t code);

class PageEventSink {
 public:
  virtual ~PageEventSink() = default;

  // Any thread; the text is copied. Sends one event text to the page, or
  // drops it silently when there is no page to take it.
  virtual void SendToPage(const std::string& text) = 0;

  // Any thread. The "OnError" event.
  void SendError(std::string_view text, std::uint32_t code) { SendToPage(BuildErrorEvent(text, code)); }
};

}  // namespace cv
