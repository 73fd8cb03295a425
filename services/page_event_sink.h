// Where discovery sends its events: the browser client's event sender.
#pragma once

#include <string>

namespace cv {

class PageEventSink {
 public:
  virtual ~PageEventSink() = default;
  // Any thread; the text is copied.
  virtual void SendToPage(const std::string& event) = 0;
};

}  // namespace cv
