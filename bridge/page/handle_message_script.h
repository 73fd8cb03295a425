// The script that hands one event text to the page. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

namespace cv {

// "handleMessage('<text>')" with the text as a single-quoted script string
// literal: backslash, the quote, CR, LF, U+2028 and U+2029 escaped, so that
// handleMessage receives the text unchanged. REQUIRES: text is valid UTF-8.
std::string BuildHandleMessageScript(std::string_view text);

}  // namespace cv
