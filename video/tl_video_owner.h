// What TLVideo asks of the main window that holds the video grid. The main
// window implements it; every grid change it is asked for from another
// thread is handed to the main thread and never waited for.
#pragma once

namespace cv {

class CTolmarVideoCtrl;

class TLVideoOwner {
 public:
  virtual ~TLVideoOwner() = default;

  // The X11 window id of video window 0..63, 0 for any other index. Main
  // thread, at TLVideo's construction.
  virtual unsigned long GetVideoWnd(int index) = 0;
  // The control of window 0..63, null for any other index. Any thread once
  // start-up has made the controls.
  virtual CTolmarVideoCtrl* GetVideoCtrl(int index) = 0;
  // False before start-up has finished and after close began. Any thread.
  virtual bool MainWindowExists() = 0;

  // Any thread.
  virtual void SetVideoVisible(int shown) = 0;
  virtual void OnVideoCtrlEvent(int index, int kind) = 0;
  virtual void EnterMaxMode(int index) = 0;
  virtual void SetFullScreen(bool on) = 0;
  // The window messages WM_SPLIT_BY_WEB and WM_FULLSCREEN_BY_KEY, posted.
  virtual void PostSplitByWeb(int split) = 0;
  virtual void PostFullScreenByKey() = 0;
};

}  // namespace cv
