// The window commands' targets in the running program: the client's TLVideo,
// the main window (g_mainDlg, asked at each call) and the browser client.
// Dispatcher thread; every operation hands its work on without waiting.
#pragma once

#include <functional>
#include <string>

#include "bridge/page_event_sink.h"
#include "client/loading_box.h"
#include "client/utility_windows.h"

class CSimpleClient;

namespace cv {

class CcmsDlg;
class TLVideo;

class ProgramWindows : public UtilityWindows {
 public:
  struct Parts {
    TLVideo* video = nullptr;  // null while there is none
    std::function<CcmsDlg*()> main_window;
    CSimpleClient* client = nullptr;
    std::function<std::string()> start_page;  // the start page's path
  };

  // The parts outlive the object.
  explicit ProgramWindows(Parts parts) : parts_(std::move(parts)) {}

  bool HasVideo() override { return parts_.video != nullptr; }
  void ShowRenderWindows() override;
  void HideRenderWindows() override;
  void ShowLoginEnd() override;
  void SetPageWidth(double width, double height) override;
  void SoftDoubleClick(int window_index) override;
  void SetVideoWinMax(int window_index) override;
  void RequestSplit(int split) override;
  void SetInputPaused(bool paused) override;

  bool MainWindowExists() override { return MainWindow() != nullptr; }
  void ShowMaximized() override;
  void SetFullScreen(bool on) override;
  void ShowLoadingAsync() override;

  void LoadUrl(const std::string& url) override;
  void LoadStartPage() override;

 private:
  CcmsDlg* MainWindow() const { return parts_.main_window ? parts_.main_window() : nullptr; }

  const Parts parts_;
};

// What the loading box reports through: the browser client's events and the
// window side's input pause. Any thread.
class LoadingBoxReporter : public LoadingBoxClient {
 public:
  // Both outlive the reporter.
  LoadingBoxReporter(PageEventSink& page, UtilityWindows& windows) : page_(page), windows_(windows) {}
  void SendToPage(const std::string& event) override { page_.SendToPage(event); }
  void SetInputPaused(int paused) override {
    if (windows_.HasVideo()) windows_.SetInputPaused(paused != 0);
  }

 private:
  PageEventSink& page_;
  UtilityWindows& windows_;
};

}  // namespace cv
