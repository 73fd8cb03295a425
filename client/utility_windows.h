// What the page's window commands act on: the client's TLVideo, the main
// window and the browser. The program's implementation goes to TLVideo,
// g_mainDlg and the browser client; tests use a fake that records its calls.
// Dispatcher thread; none of these waits for the main thread.
#pragma once

#include <string>

namespace cv {

class UtilityWindows {
 public:
  virtual ~UtilityWindows() = default;

  // The client's TLVideo: false while there is none, and then the video
  // operations do nothing.
  virtual bool HasVideo() = 0;
  virtual void ShowRenderWindows() = 0;
  virtual void HideRenderWindows() = 0;
  virtual void ShowLoginEnd() = 0;
  virtual void SetPageWidth(double width, double height) = 0;
  virtual void SoftDoubleClick(int window_index) = 0;
  virtual void SetVideoWinMax(int window_index) = 0;
  virtual void RequestSplit(int split) = 0;
  virtual void SetInputPaused(bool paused) = 0;

  // The main window (g_mainDlg): false before start-up has made it and once
  // the close has begun; then the window operations do nothing.
  virtual bool MainWindowExists() = 0;
  virtual void ShowMaximized() = 0;
  virtual void SetFullScreen(bool on) = 0;
  // Puts a loading box up on the main thread (returns at once).
  virtual void ShowLoadingAsync() = 0;

  // The browser's main frame loads url; the start page (g_startPage).
  virtual void LoadUrl(const std::string& url) = 0;
  virtual void LoadStartPage() = 0;
};

}  // namespace cv
