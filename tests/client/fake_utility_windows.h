// A UtilityWindows for tests: every call as a line of text, and whether the
// video side and the main window exist. One thread at a time.
#pragma once

#include <string>
#include <vector>

#include "client/utility_windows.h"

namespace cv {

class FakeUtilityWindows : public UtilityWindows {
 public:
  bool HasVideo() override { return has_video; }
  void ShowRenderWindows() override { calls.push_back("ShowRenderWindows"); }
  void HideRenderWindows() override { calls.push_back("HideRenderWindows"); }
  void ShowLoginEnd() override { calls.push_back("ShowLoginEnd"); }
  void SetPageWidth(double width, double height) override {
    calls.push_back("SetPageWidth " + Number(width) + " " + Number(height));
  }
  void SoftDoubleClick(int window_index) override {
    calls.push_back("SoftDoubleClick " + std::to_string(window_index));
  }
  void SetVideoWinMax(int window_index) override { calls.push_back("SetVideoWinMax " + std::to_string(window_index)); }
  void RequestSplit(int split) override { calls.push_back("RequestSplit " + std::to_string(split)); }
  void SetInputPaused(bool paused) override { calls.push_back(std::string("SetInputPaused ") + (paused ? "1" : "0")); }
  bool MainWindowExists() override { return main_window; }
  void ShowMaximized() override { calls.push_back("ShowMaximized"); }
  void SetFullScreen(bool on) override { calls.push_back(std::string("SetFullScreen ") + (on ? "1" : "0")); }
  void ShowLoadingAsync() override { calls.push_back("ShowLoadingAsync"); }
  void LoadUrl(const std::string& url) override { calls.push_back("LoadUrl " + url); }
  void LoadStartPage() override { calls.push_back("LoadStartPage"); }

  bool has_video = true;
  bool main_window = true;
  std::vector<std::string> calls;

 private:
  static std::string Number(double d) {
    std::string text = std::to_string(d);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
  }
};

}  // namespace cv
