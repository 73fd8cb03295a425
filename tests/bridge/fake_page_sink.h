// A PageEventSink for tests: keeps every event text in order. Any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "bridge/page_event_sink.h"

namespace cv {

class FakePageSink : public PageEventSink {
 public:
  void SendToPage(const std::string& text) override {
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(text);
  }

  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> events_;
};

}  // namespace cv
